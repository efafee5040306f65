// Ids of the settings window's pages, its advanced dialog and the first-run
// wizard's pages, with the controls the window code addresses by name. The
// check boxes are addressed by number through the page rules.
#pragma once

#define IDD_PAGE_DIRECTORY 200
#define IDD_PAGE_EXTRACT 201
#define IDD_PAGE_SETUP 202
#define IDD_PAGE_ASSOCIATE 203
#define IDD_PAGE_CLEAR 204
#define IDD_ADVANCED 136

#define IDD_WIZARD_WELCOME 300
#define IDD_WIZARD_DIRECTORY 301
#define IDD_WIZARD_SHELL 302
#define IDD_WIZARD_ASSOCIATE 303
#define IDD_WIZARD_DONE 304

#define IDC_SHEET_TREE 1003
#define IDC_SHEET_ADVANCED 1012
#define IDC_SHEET_LOG_FILE 1067
#define IDC_SHEET_LOG_BROWSE 1068
#define IDC_SHEET_RESTORE 1200
#define IDC_SHEET_DELETE 1201
#define IDC_ADVANCED_TEMPORARY 4000
#define IDC_ADVANCED_BROWSE 4001
#define IDC_WIZARD_TREE 3053
