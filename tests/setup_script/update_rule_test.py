#!/usr/bin/env python3
"""The setup script's update rule, run here on version texts as the tools and releases print them.

PowerShell cannot run on this machine, so, as for the checksum rule, the rule is kept as a few
plain lines in SETUP_MEDIA_TOOLS.ps1 and this test
  1. checks that the script's Version-Numbers, Is-Newer and Wants-Fetch functions are, line for
     line, the PowerShell text below, and
  2. runs those lines, written out in Python, on one table of cases: installed versions as the
     tools print them (fixtures/*-version.txt) against release tags as the publishers name them.
PowerShell's -match takes the first match, -split '\.' splits on dots, [int64[]] reads each
part as a number ("01" is 1), -not '' is true, and -eq on strings ignores case.

Usage: update_rule_test.py <path of SETUP_MEDIA_TOOLS.ps1>
"""
import os
import re
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
FIXTURES = os.path.join(HERE, "fixtures")

# The script's text that the Python below follows; a change there must be made here too.
MIRRORED_POWERSHELL = r"""
function Version-Numbers([string]$Text) {
    if ($Text -match '(\d+(\.\d+)+)') { return ,([int64[]]($Matches[1] -split '\.')) }
    return $null
}

function Is-Newer([string]$Latest, [string]$Installed) {
    $new = Version-Numbers $Latest
    $old = Version-Numbers $Installed
    if ($null -eq $new) { return $false }
    if ($null -eq $old) { return $true }
    for ($i = 0; $i -lt [Math]::Max($new.Count, $old.Count); $i++) {
        $a = 0; if ($i -lt $new.Count) { $a = $new[$i] }
        $b = 0; if ($i -lt $old.Count) { $b = $old[$i] }
        if ($a -ne $b) { return $a -gt $b }
    }
    return $false
}

function Wants-Fetch([string]$Mode, [bool]$Present, [string]$Installed, [string]$Latest) {
    if ($Mode -eq 'Reinstall' -or -not $Present) { return $true }
    if (-not $Latest) { return $false }
    return Is-Newer $Latest $Installed
}
""".strip("\n")


def check_script(script_text):
    start = script_text.find("function Version-Numbers(")
    end = script_text.find("\n}\n", script_text.find("function Wants-Fetch(")) + 2
    if start < 0 or end < 2 or script_text[start:end] != MIRRORED_POWERSHELL:
        raise SystemExit("FAIL: the script's Version-Numbers / Is-Newer / Wants-Fetch lines differ from the ones this test runs")


def version_numbers(text):
    m = re.search(r"(\d+(\.\d+)+)", text)
    return [int(part) for part in m.group(1).split(".")] if m else None


def is_newer(latest, installed):
    new = version_numbers(latest)
    old = version_numbers(installed)
    if new is None:
        return False
    if old is None:
        return True
    for i in range(max(len(new), len(old))):
        a = new[i] if i < len(new) else 0
        b = old[i] if i < len(old) else 0
        if a != b:
            return a > b
    return False


def wants_fetch(mode, present, installed, latest):
    if mode.lower() == "reinstall" or not present:
        return True
    if not latest:
        return False
    return is_newer(latest, installed)


def first_line(name):
    """What Installed-Version takes: the tool's first output line."""
    with open(os.path.join(FIXTURES, name), encoding="utf-8", newline="") as f:
        return f.read().splitlines()[0]


YT = first_line("yt-dlp-version.txt")          # Debian's yt-dlp: 2023.03.04
DENO = first_line("deno-version.txt")          # deno 2.1.4 (stable, release, x86_64-pc-windows-msvc)
FFMPEG = first_line("ffmpeg-version.txt")      # Debian's ffmpeg: ffmpeg version 5.1...

# (mode, installed file present, installed version text, latest release tag, fetched?)
CASES = [
    ("Update",    True,  YT,                  "2023.03.04",        False),  # same release
    ("Update",    True,  YT,                  "2023.11.16",        True),   # a newer release
    ("Update",    True,  YT,                  "2023.3.4",          False),  # "03" and "3" are one number
    ("Update",    True,  "2023.11.16",        "2023.03.04",        False),  # older: never back
    ("Update",    True,  YT,                  "2023.03.04.191250", True),   # the nightly of that day is newer
    ("Update",    True,  "2023.03.04.191250", "2023.03.04",        False),  # back to stable needs a reinstall
    ("Update",    True,  "2025.01.15.232755", "2025.01.16.011002", True),   # nightly to nightly
    ("Update",    True,  "2024.12.31",        "2025.01.01",        True),   # a year turns over
    ("Update",    True,  "2023.10.07",        "2023.9.24",         False),  # numbers, not text: 10 > 9
    ("Update",    True,  DENO,                "v2.1.4",            False),  # deno's text against its tag
    ("Update",    True,  DENO,                "v2.1.10",           True),   # 10 > 4, not "1" < "4"
    ("Update",    True,  DENO,                "v2.2.0",            True),
    ("Update",    True,  DENO,                "v1.46.3",           False),
    ("Update",    True,  "",                  "2023.03.04",        True),   # installed but does not answer
    ("Update",    True,  "Traceback (most recent call last):", "2023.03.04", True),
    ("Update",    True,  YT,                  "nightly",           False),  # a tag without a version
    ("Update",    True,  YT,                  "",                  False),  # no release to compare: kept
    ("Update",    True,  FFMPEG,              "",                  False),  # ffmpeg: kept while present
    ("Update",    False, "",                  "",                  True),   # ffmpeg missing: fetched
    ("Update",    False, "",                  "2023.03.04",        True),   # yt-dlp missing
    ("Reinstall", True,  YT,                  "2023.03.04",        True),   # a reinstall fetches all
    ("Reinstall", True,  FFMPEG,              "",                  True),
]


def main():
    if len(sys.argv) != 2:
        raise SystemExit(__doc__)
    with open(sys.argv[1], encoding="utf-8") as f:
        check_script(f.read())
    passed = failed = 0
    for mode, present, installed, latest, want in CASES:
        got = wants_fetch(mode, present, installed, latest)
        if got == want:
            passed += 1
        else:
            failed += 1
            print(f"FAIL {mode} present={present} installed={installed!r} latest={latest!r}: expected {want}, got {got}")
    print(f"{passed} passed, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
