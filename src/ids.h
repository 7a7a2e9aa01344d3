// Control ids of the main window, in the program's own numbered bands; the tools page reads
// the language button by its id.
#pragma once

constexpr int IDC_SCAN = 100;
constexpr int IDC_CLEAN = 101;
constexpr int IDC_OLD_UPDATES = 102;
constexpr int IDC_LANGUAGE = 103;
constexpr int IDC_NEXT_DRIVES = 104;
constexpr int IDC_DETAILS = 105;
constexpr int IDC_DETAILS_TEXT = 107;
constexpr int IDC_TEST_DELETION = 108;
constexpr int IDC_CATEGORY_BASE = 110;   // 110 to 115
constexpr int IDC_CARD_BASE = 120;       // 120 to 122
constexpr int IDC_READOUT_BASE = 130;    // 130 to 134, in ReadoutIndex order
constexpr int IDC_NAV_CLEANER = 150;
constexpr int IDC_NAV_DOWNLOAD = 151;
constexpr int IDC_NAV_UNINSTALL = 152;

constexpr int IDI_APP = 101;
