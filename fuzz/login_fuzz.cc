// The login page's answer (a SessionInfo document), decoded on top of an
// earlier answer, and the challenge response computed from what it holds.
#include "fuzz_util.h"
#include "zavrik_lua/login.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  zavrik_lua::SessionInfo info{"0000000000000000", "1234567z", 0, ""};
  const zavrik_lua::SessionInfo before = info;
  auto st = zavrik_lua::DecodeSessionInfo(fuzz::Text(data, size), info);
  if (!st) {
    FUZZ_CHECK(!st.error().message.empty(), "an error without a reason");
    return 0;
  }
  const std::string_view body = fuzz::Text(data, size);
  // A field keeps its value unless the answer names its element.
  if (body.find("SID") == std::string_view::npos) FUZZ_CHECK(info.SID == before.SID, info.SID);
  if (body.find("Challenge") == std::string_view::npos) FUZZ_CHECK(info.Challenge == before.Challenge, info.Challenge);
  if (body.find("BlockTime") == std::string_view::npos) FUZZ_CHECK(info.BlockTime == 0, std::to_string(info.BlockTime));
  const util::Md5Digest hash = zavrik_lua::utf16leMd5(info.Challenge + "-p\xC3\xA4sswort");
  (void)hash;
  return 0;
}
