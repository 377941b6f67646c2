// Resource ids of the launcher: shared by Setup.rc, the code and the Linux stand-in.
#pragma once

#define IDD_CHKPWD_DLG 134

#define IDC_PWD_EDIT 1001
#define IDC_PWD_ERROR 1002

// Controls that are never addressed one by one (winres.h has the same value).
#ifndef IDC_STATIC
#define IDC_STATIC (-1)
#endif
