#!/usr/bin/env python3
"""The setup script's checksum rule, run here on each publisher's checksum file layout.

PowerShell cannot run on this machine (Wine's powershell.exe prints nothing), so the rule is
kept as a few plain lines in SETUP_MEDIA_TOOLS.ps1 and this test does two things:
  1. It reads the three patterns from the script as they stand and checks that the script's
     Leaf-Name and Expected-Hash functions are, line for line, the PowerShell text below.
  2. It runs those lines, written out in Python, on the fixtures in fixtures/ (made in the
     publishers' layouts) and on their CRLF, LF, upper-case and lower-case variants.
PowerShell's -match ignores case (re.IGNORECASE), -eq on strings ignores case, .Trim() is
strip() and Get-Content -Raw keeps line ends but drops a byte order mark.

Usage: checksum_rule_test.py <path of SETUP_MEDIA_TOOLS.ps1>
"""
import os
import re
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
FIXTURES = os.path.join(HERE, "fixtures")

# The script's text that the Python below follows; a change there must be made here too.
MIRRORED_POWERSHELL = r"""
function Leaf-Name([string]$Path) {
    return ($Path -split '[\\/]')[-1]
}

function Expected-Hash([string]$SumsText, [string]$FileName) {
    $listedHash = $null
    foreach ($raw in ($SumsText -split "`n")) {
        $line = $raw.Trim()
        if ($line -match $SumsLinePattern -and (Leaf-Name $Matches[2]) -eq $FileName) { return $Matches[1].ToLowerInvariant() }
        if ($line -match $ListHashPattern) { $listedHash = $Matches[1] }
        elseif ($line -match $ListPathPattern -and $listedHash -and (Leaf-Name $Matches[1]) -eq $FileName) { return $listedHash.ToLowerInvariant() }
    }
    return $null
}
""".strip("\n")

PATTERN_NAMES = ("SumsLinePattern", "ListHashPattern", "ListPathPattern")


def read_script_rule(script_text):
    patterns = {}
    for name in PATTERN_NAMES:
        found = re.findall(r"^\$" + name + r" = '([^']*)'$", script_text, re.MULTILINE)
        if len(found) != 1:
            raise SystemExit(f"FAIL: ${name} is not set exactly once as a single-quoted string in the script")
        patterns[name] = re.compile(found[0], re.IGNORECASE)
    start = script_text.find("function Leaf-Name(")
    end = script_text.find("\n}\n", script_text.find("function Expected-Hash(")) + 2
    if start < 0 or end < 2 or script_text[start:end] != MIRRORED_POWERSHELL:
        raise SystemExit("FAIL: the script's Leaf-Name / Expected-Hash lines differ from the ones this test runs")
    return patterns


def leaf_name(path):
    return re.split(r"[\\/]", path)[-1]


def expected_hash(patterns, sums_text, file_name):
    listed_hash = None
    for raw in sums_text.split("\n"):
        line = raw.strip()
        m = patterns["SumsLinePattern"].search(line)
        if m and leaf_name(m.group(2)).lower() == file_name.lower():
            return m.group(1).lower()
        m = patterns["ListHashPattern"].search(line)
        if m:
            listed_hash = m.group(1)
        else:
            m = patterns["ListPathPattern"].search(line)
            if m and listed_hash and leaf_name(m.group(1)).lower() == file_name.lower():
                return listed_hash.lower()
    return None


def fixture(name):
    with open(os.path.join(FIXTURES, name), encoding="utf-8-sig", newline="") as f:
        return f.read()


def as_published(text):
    return text


def crlf(text):
    return text.replace("\r\n", "\n").replace("\n", "\r\n")


def lf(text):
    return text.replace("\r\n", "\n")


def upper(text):
    return re.sub(r"\b[0-9a-f]{64}\b", lambda m: m.group(0).upper(), text)


def lower(text):
    return re.sub(r"\b[0-9A-F]{64}\b", lambda m: m.group(0).lower(), text)


def crlf_upper(text):
    return crlf(upper(text))


def lf_lower(text):
    return lf(lower(text))


def hash_in(text, name):
    """The hash written next to a name in a "<hash>  <name>" list, in lower case."""
    for line in text.splitlines():
        if line.endswith("  " + name):
            return line.split()[0].lower()
    raise SystemExit(f"fixture has no line for {name}")


YT = "yt-dlp.SHA2-256SUMS"
FF = "ffmpeg-builds.checksums.sha256"
DENO = "deno-x86_64-pc-windows-msvc.zip.sha256sum"
DENO_ZIP = "deno-x86_64-pc-windows-msvc.zip"
DENO_HASH = "ae7fb1c92b248d8b1549995c869067fb583a2b0532f688804f83b67a4d44f007"
FF_ZIP = "ffmpeg-master-latest-win64-gpl.zip"

# (fixture or inline text, variant, file asked for, expected hash: a fixture's own line, a hash, or None)
CASES = [
    (YT,   as_published, "yt-dlp.exe",        ("line", "yt-dlp.exe")),
    (YT,   crlf,         "yt-dlp.exe",        ("line", "yt-dlp.exe")),
    (YT,   crlf_upper,   "yt-dlp.exe",        ("line", "yt-dlp.exe")),
    (YT,   as_published, "yt-dlp",            ("line", "yt-dlp")),          # exact name, not a prefix
    (YT,   as_published, "YT-DLP.EXE",        ("line", "yt-dlp.exe")),      # Windows names ignore case
    (YT,   as_published, "yt-dlp_x86",        None),
    (YT,   as_published, FF_ZIP,              None),
    (FF,   as_published, FF_ZIP,              ("line", FF_ZIP)),            # not the -shared build
    (FF,   crlf,         FF_ZIP,              ("line", FF_ZIP)),
    (FF,   upper,        FF_ZIP,              ("line", FF_ZIP)),
    (FF,   as_published, "ffmpeg-master-latest-win64-gpl", None),
    (DENO, as_published, DENO_ZIP,            DENO_HASH),                   # CRLF, upper case, as published
    (DENO, lf,           DENO_ZIP,            DENO_HASH),
    (DENO, lf_lower,     DENO_ZIP,            DENO_HASH),
    (DENO, as_published, "deno-aarch64-pc-windows-msvc.zip", None),         # the Path names another file
    (DENO, as_published, "yt-dlp.exe",        None),
    ("",   as_published, "yt-dlp.exe",        None),
    # The old "<hash>  <name>" reading alone finds nothing in deno's list: this is what failed.
    ("Algorithm : SHA256\nHash      : " + "A" * 64 + "\n", as_published, DENO_ZIP, None),   # no Path line
    ("Path      : C:\\x\\" + DENO_ZIP + "\nHash      : " + "A" * 64 + "\n", as_published, DENO_ZIP, None),  # Path before Hash
    ("a" * 63 + "  yt-dlp.exe\n", as_published, "yt-dlp.exe", None),        # too short for SHA-256
    ("a" * 128 + "  yt-dlp.exe\n", as_published, "yt-dlp.exe", None),       # SHA-512
    ("b" * 64 + " yt-dlp.exe\n", as_published, "yt-dlp.exe", None),         # one space only
    ("c" * 64 + " *yt-dlp.exe\n", as_published, "yt-dlp.exe", "c" * 64),    # binary-mode marker
]


def main():
    if len(sys.argv) != 2:
        raise SystemExit(__doc__)
    with open(sys.argv[1], encoding="utf-8") as f:
        patterns = read_script_rule(f.read())
    passed = failed = 0
    for source, variant, name, want in CASES:
        is_fixture = os.path.exists(os.path.join(FIXTURES, source)) if source else False
        text = fixture(source) if is_fixture else source
        if isinstance(want, tuple):
            want = hash_in(text, want[1])
        got = expected_hash(patterns, variant(text), name)
        label = f"{source if is_fixture else repr(source[:40])} / {variant.__name__} / {name}"
        if got == want:
            passed += 1
        else:
            failed += 1
            print(f"FAIL {label}: expected {want}, got {got}")
    print(f"{passed} passed, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
