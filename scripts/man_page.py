#!/usr/bin/env python3
"""The manual page zavrik_exporter(1), made from the program's help output
and the README's option reference and exit-status table.

Usage: man_page.py EXPORTER README VERSION OUTPUT

Every option of the help output must have its row in the README's option
table (and the reverse): a difference fails, so that neither falls behind.
"""
import re
import subprocess
import sys


def roff(text):
    """Markdown-ish README text as roff: code spans bold, escapes."""
    text = text.replace("\\", "\\e")
    text = re.sub(r"`([^`]*)`", lambda m: "\\fB" + m.group(1) + "\\fR", text)
    text = text.replace("-", "\\-")
    # A line starting with "." or "'" would be a request.
    return re.sub(r"^([.'])", r"\\&\1", text, flags=re.M)


def table_after(readme, header):
    """The rows of the Markdown table whose header line is header."""
    lines = readme.splitlines()
    start = lines.index(header)
    rows = []
    for line in lines[start + 2:]:
        if not line.startswith("|"):
            break
        rows.append([cell.strip() for cell in line.strip().strip("|").split(" | ")])
    return rows


def help_options(exporter):
    """(name, help) of each option the help output lists, in its order."""
    out = subprocess.run([exporter, "-h"], capture_output=True, text=True).stderr
    options = []
    for name, text in re.findall(r"^  -([A-Za-z0-9-]+)[^\n]*\n    \t([^\n]*)", out, flags=re.M):
        # The page gives the default beside the environment variable.
        options.append((name, re.sub(r' \(default "[^"]*"\)$', "", text)))
    if not options:
        sys.exit("man_page.py: no options in the help output of " + exporter)
    return options


def main():
    exporter, readme_path, version, output = sys.argv[1:5]
    readme = open(readme_path, encoding="utf-8").read()
    reference = {}
    for option, kind, default, env, _help in table_after(readme, "| Option | Kind | Default | Environment | Help |"):
        reference[option.strip("`").lstrip("-")] = (kind, default, env)
    options = help_options(exporter)
    named = {name for name, _ in options}
    missing = sorted(named - reference.keys())
    extra = sorted(reference.keys() - named)
    if missing or extra:
        sys.exit("man_page.py: README option table and help differ: not in README %s, not in the help %s"
                 % (missing, extra))

    page = [
        '.TH ZAVRIK_EXPORTER 1 "" "zavrik_exporter %s" "User Commands"' % version,
        ".SH NAME",
        "zavrik_exporter \\- Prometheus exporter for Zavrik home routers",
        ".SH SYNOPSIS",
        ".B zavrik_exporter",
        "[\\fIoption\\fR]...",
        ".SH DESCRIPTION",
        "Reads a Zavrik router over TR\\-064 (UPnP descriptions, SOAP actions, HTTP digest",
        "authentication) and its web interface (Lua data pages) and serves the values on",
        "\\fB/metrics\\fR for Prometheus, and further routers of a targets file on",
        "\\fB/probe?target=\\fINAME\\fR. What it reads is configured in two JSON definition files.",
        "Without a mode option it serves; \\fB\\-test\\fR, \\fB\\-testLua\\fR and \\fB\\-collect\\fR",
        "print once and end.",
        ".PP",
        "An option takes its value after \\fB=\\fR or as the next argument; a switch is turned on",
        "by its name alone. Every option the command line does not set is read from its",
        "environment variable.",
        ".SH OPTIONS",
    ]
    for name, text in options:
        kind, default, env = reference[name]
        page.append(".TP")
        page.append("\\fB\\-%s\\fR%s" % (name.replace("-", "\\-"), "" if kind == "switch" else " \\fItext\\fR"))
        page.append(roff(text))
        page.append(".br")
        page.append(roff("Default: %s. Environment: %s." % (default, env)))
    page.append(".SH EXIT STATUS")
    for status, when in table_after(readme, "| Status | When |"):
        page.append(".TP")
        page.append(".B " + roff(status))
        page.append(roff(when))
    page += [
        ".SH SIGNALS",
        "SIGTERM and SIGINT end serve mode in order (status 0); any other run ends at once",
        "with 128 plus the signal's number.",
        ".SH FILES",
        ".TP",
        ".B /etc/default/zavrik\\-exporter",
        "The settings of the service, one variable a line.",
        ".TP",
        ".B /etc/zavrik\\-exporter/",
        "The router's password and the TLS files, handed to the service as systemd credentials.",
        ".TP",
        ".B /usr/share/zavrik\\-exporter/",
        "The shipped definition files.",
        ".SH SEE ALSO",
        "/usr/share/doc/zavrik\\-exporter/README.md",
        "",
    ]
    with open(output, "w", encoding="utf-8") as f:
        f.write("\n".join(page))


if __name__ == "__main__":
    main()
