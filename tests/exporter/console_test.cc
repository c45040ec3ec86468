/*
 * Runs the same four console writes for several journal values and compares the bytes that reach
 * the output and error streams. The two temporary files are shared by the table's rows, so each
 * pass empties them, writes through a fresh Console and reads them back. StreamId supplies the
 * values that do match a stream.
 */
#include "exporter/console.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <optional>
#include <string>

namespace exporter {
namespace {

std::string ReadAll(std::FILE* f) {
  std::string text;
  // Flushes the console's buffered writes and goes back to the start; stdio needs such a step
  // between writing and reading one stream.
  std::rewind(f);
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;) text.append(buffer, n);
  return text;
}

// JOURNAL_STREAM's form: the stream's device and inode.
std::string StreamId(std::FILE* f) {
  struct stat st {};
  EXPECT_EQ(::fstat(::fileno(f), &st), 0);
  return std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
}

// Only a stream that is the journal's gets the levels, each line its own;
// any other stream, or a value that does not parse, keeps the bytes.
TEST(Console, LevelsOnlyOnTheJournalStream) {
  std::FILE* out = std::tmpfile();
  std::FILE* err = std::tmpfile();
  std::FILE* other = std::tmpfile();
  const std::string out_id = StreamId(out), err_id = StreamId(err);
  const struct {
    std::optional<std::string> journal;
    std::string out, err;
  } cases[] = {
      {out_id, "<6>services loaded\n<4>target a: GetInfo: Unauthorized (401)\n<3>invalid URL: x\n",
       "-x is wrong\nUsage:\n"},
      {err_id, "services loaded\ntarget a: GetInfo: Unauthorized (401)\ninvalid URL: x\n",
       "<3>-x is wrong\n<3>Usage:\n"},
      {StreamId(other), "services loaded\ntarget a: GetInfo: Unauthorized (401)\ninvalid URL: x\n",
       "-x is wrong\nUsage:\n"},
      {std::nullopt, "services loaded\ntarget a: GetInfo: Unauthorized (401)\ninvalid URL: x\n", "-x is wrong\nUsage:\n"},
      {out_id + "x", "services loaded\ntarget a: GetInfo: Unauthorized (401)\ninvalid URL: x\n",
       "-x is wrong\nUsage:\n"},
      {"", "services loaded\ntarget a: GetInfo: Unauthorized (401)\ninvalid URL: x\n", "-x is wrong\nUsage:\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.journal.value_or("unset"));
    // Truncating leaves the file position alone, so without the rewinds below the next write would
    // land past the end and leave zero bytes before it.
    ASSERT_EQ(::ftruncate(::fileno(out), 0), 0);
    ASSERT_EQ(::ftruncate(::fileno(err), 0), 0);
    std::rewind(out);
    std::rewind(err);
    Console console(out, err, c.journal);
    console.Line("services loaded");
    console.WithPrefix("target a: ").Line("GetInfo: Unauthorized (401)", Console::Level::kWarning);
    console.Line("invalid URL: x", Console::Level::kError);
    // One call with two lines: on the journal's stream both get "<3>", not just the first.
    console.Error("-x is wrong\nUsage:\n");
    EXPECT_EQ(ReadAll(out), c.out);
    EXPECT_EQ(ReadAll(err), c.err);
  }
  std::fclose(out);
  std::fclose(err);
  std::fclose(other);
}

}  // namespace
}  // namespace exporter
