// The uninstall password prompt. What is typed is encrypted and compared with
// the stored text; the stored password is never decrypted. Three tries.
#include "gate/chkpwd_dlg.h"

#include <string.h>

#include "gate/pwdcipher.h"
#include "gate/upgrade.h"
#include "res/resource.h"
#include "util/log.h"
#include "util/logtext.h"
#include "util/sysquery.h"

int g_bExit = 0;
int g_nPwdErrCount = 0;

static const int kMaxPwdLen = 32;  // the password box takes no more
static const int kMaxPwdTries = 3;

struct ChkPwdTexts {
    const char *pszCaption;
    const char *pszPrompt;
    const char *pszOk;
    const char *pszCancel;
    const char *pszWrong;
    const char *pszFinal;
    const char *pszFinalCaption;
};

static const ChkPwdTexts kTextsEnglish = {
    "Uninstall Password",
    "The client is protected by a password. Please input the password to proceed with the client upgrade.",
    "OK",
    "Cancel",
    "Wrong password. Please try again:",
    "You have input wrong passwords for the maximum number of times. The installation wizard is about to abort...",
    "Wrong Password",
};

// GBK (code page 936), for the 8-bit window functions.
static const ChkPwdTexts kTextsChinese = {
    // 卸载密码
    "\xd0\xb6\xd4\xd8\xc3\xdc\xc2\xeb",
    // 已安装的客户端受密码保护，需要输入卸载密码才能进行升级。请输入密码：
    "\xd2\xd1\xb0\xb2\xd7\xb0\xb5\xc4\xbf\xcd\xbb\xa7\xb6\xcb\xca\xdc\xc3\xdc\xc2\xeb\xb1\xa3\xbb\xa4\xa3\xac"
    "\xd0\xe8\xd2\xaa\xca\xe4\xc8\xeb\xd0\xb6\xd4\xd8\xc3\xdc\xc2\xeb\xb2\xc5\xc4\xdc\xbd\xf8\xd0\xd0\xc9\xfd"
    "\xbc\xb6\xa1\xa3\xc7\xeb\xca\xe4\xc8\xeb\xc3\xdc\xc2\xeb\xa3\xba",
    // 确定
    "\xc8\xb7\xb6\xa8",
    // 取消
    "\xc8\xa1\xcf\xfb",
    // 密码错误，请重新输入：
    "\xc3\xdc\xc2\xeb\xb4\xed\xce\xf3\xa3\xac\xc7\xeb\xd6\xd8\xd0\xc2\xca\xe4\xc8\xeb\xa3\xba",
    // 超过最大密码错误重试次数，安装程序即将退出。
    "\xb3\xac\xb9\xfd\xd7\xee\xb4\xf3\xc3\xdc\xc2\xeb\xb4\xed\xce\xf3\xd6\xd8\xca\xd4\xb4\xce\xca\xfd\xa3\xac"
    "\xb0\xb2\xd7\xb0\xb3\xcc\xd0\xf2\xbc\xb4\xbd\xab\xcd\xcb\xb3\xf6\xa1\xa3",
    // 密码错误
    "\xc3\xdc\xc2\xeb\xb4\xed\xce\xf3",
};

static const ChkPwdTexts *ChkPwdCurTexts(void) {
    return utl_IsChineseUi() ? &kTextsChinese : &kTextsEnglish;
}

// The typed password and its encryption do not stay on the stack.
static void WipeBuffer(void *p, size_t cb) {
    volatile char *v = (volatile char *)p;
    while (cb--) *v++ = 0;
}

static INT_PTR OnInitDialog(HWND hDlg) {
    const ChkPwdTexts *pTexts = ChkPwdCurTexts();
    SetDlgItemTextA(hDlg, IDC_STATIC, pTexts->pszPrompt);
    SetDlgItemTextA(hDlg, IDOK, pTexts->pszOk);
    SetDlgItemTextA(hDlg, IDCANCEL, pTexts->pszCancel);
    SetWindowTextA(hDlg, pTexts->pszCaption);
    ShowWindow(GetDlgItem(hDlg, IDC_PWD_ERROR), SW_HIDE);
    SendMessageA(GetDlgItem(hDlg, IDC_PWD_EDIT), EM_LIMITTEXT, kMaxPwdLen, 0);
    SetFocus(GetDlgItem(hDlg, IDC_PWD_EDIT));
    return TRUE;
}

static INT_PTR OnOk(HWND hDlg) {
    HWND hEdit = GetDlgItem(hDlg, IDC_PWD_EDIT);
    char szPwd[kMaxPwdLen + 1];
    char szText[129];
    memset(szText, 0, sizeof(szText));

    // Read at most what the buffer holds: another program may have set a text
    // longer than the box lets a user type. The count copied is what is encrypted.
    int nPwdLen = GetWindowTextA(hEdit, szPwd, sizeof(szPwd));
    if (nPwdLen < 0) nPwdLen = 0;
    if (nPwdLen > kMaxPwdLen) nPwdLen = kMaxPwdLen;
    szPwd[nPwdLen] = '\0';

    // A failed encryption leaves the text empty; it must not then match an
    // empty stored text.
    int nErr = PwdEncrypt(szText, sizeof(szText) - 1, (const BYTE *)szPwd, (DWORD)nPwdLen);
    BOOL bMatch = nErr == 0 && strncmp(g_szUninstallPwd, szText, sizeof(g_szUninstallPwd)) == 0;
    WipeBuffer(szPwd, sizeof(szPwd));
    WipeBuffer(szText, sizeof(szText));

    if (bMatch) {
        g_bExit = 1;
        WriteSetupLog(QX_LOG_PWD_GIVEN);
        PostQuitMessage(0);
        EndDialog(hDlg, 1);
        return FALSE;
    }

    g_nPwdErrCount++;
    if (g_nPwdErrCount >= kMaxPwdTries) {
        const ChkPwdTexts *pTexts = ChkPwdCurTexts();
        MessageBoxA(hDlg, pTexts->pszFinal, pTexts->pszFinalCaption, MB_OK | MB_ICONWARNING);
        EndDialog(hDlg, 1);
        PostQuitMessage(0);
        return FALSE;
    }

    ShowWindow(GetDlgItem(hDlg, IDC_PWD_ERROR), SW_SHOWNORMAL);
    SetDlgItemTextA(hDlg, IDC_STATIC, "");
    SetDlgItemTextA(hDlg, IDC_PWD_ERROR, ChkPwdCurTexts()->pszWrong);
    SetDlgItemTextA(hDlg, IDC_PWD_EDIT, "");
    SetFocus(hEdit);
    return FALSE;
}

INT_PTR CALLBACK ChkPwdDlgProc(HWND hDlg, UINT uMsg, WPARAM wParam, LPARAM lParam) {
    (void)lParam;
    switch (uMsg) {
    case WM_INITDIALOG: return OnInitDialog(hDlg);
    case WM_COMMAND:
        // The notification code is not looked at: Enter, a click and BM_CLICK alike.
        switch (LOWORD(wParam)) {
        case IDOK: return OnOk(hDlg);
        case IDCANCEL:
            EndDialog(hDlg, IDCANCEL);
            PostQuitMessage(0);
            return TRUE;
        default: return FALSE;
        }
    case WM_CLOSE:
        EndDialog(hDlg, LOWORD(wParam));
        PostQuitMessage(0);
        return TRUE;
    case WM_DESTROY:
        // When the entry point destroys the dialog after its loop, this quit
        // message stays queued unread.
        PostQuitMessage(0);
        return FALSE;
    default: return FALSE;
    }
}
