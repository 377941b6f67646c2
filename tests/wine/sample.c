/*
 * A small GUI program for proving the test driver and scripts under Wine:
 *
 *   qxsample msgbox CAPTION TEXT      a warning message box; logs the answer
 *   qxsample dialog CAPTION PASSWORD  a modeless password dialog with a masked
 *                                     box (id 1001, at most 32 characters), a
 *                                     notice (1002) shown after a wrong one,
 *                                     OK and Cancel; logs each outcome
 *
 * Captions and texts come in as Unicode and are shown through the ANSI
 * functions, like a program that keeps its texts in the ANSI code page.
 * Every outcome is one line in c:\sample.log. The program also calls into
 * version.dll and dbghelp.dll through ordinary imports, so that a DLL of
 * those names planted beside it is loaded (the planted-DLL check's control).
 */
#include <windows.h>
#include <dbghelp.h>
#include <shellapi.h>
#include <string.h>

#define kLogPath "c:\\sample.log"
enum { kDialogId = 101, kEditId = 1001, kNoticeId = 1002, kTextMax = 512, kPasswordMax = 32 };

static char g_szPassword[kTextMax];

static void LogLine(const char *pszText) {
    HANDLE h = CreateFileA(kLogPath, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL,
                           OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
    if (h == INVALID_HANDLE_VALUE) return;
    DWORD dwDone = 0;
    WriteFile(h, pszText, (DWORD)strlen(pszText), &dwDone, NULL);
    WriteFile(h, "\r\n", 2, &dwDone, NULL);
    CloseHandle(h);
}

static void ToAnsi(const wchar_t *pwsz, char *psz, int cb) {
    if (WideCharToMultiByte(CP_ACP, 0, pwsz, -1, psz, cb, NULL, NULL) <= 0) psz[0] = 0;
}

static INT_PTR CALLBACK DlgProc(HWND hDlg, UINT uMsg, WPARAM wParam, LPARAM lParam) {
    (void)lParam;
    char szTyped[kPasswordMax + 1];
    char szLine[kTextMax + 32];
    switch (uMsg) {
    case WM_INITDIALOG:
        ShowWindow(GetDlgItem(hDlg, kNoticeId), SW_HIDE);
        SendDlgItemMessageA(hDlg, kEditId, EM_LIMITTEXT, kPasswordMax, 0);
        SetFocus(GetDlgItem(hDlg, kEditId));
        return FALSE;
    case WM_COMMAND:
        switch (LOWORD(wParam)) {
        case IDOK:
            GetDlgItemTextA(hDlg, kEditId, szTyped, sizeof szTyped);
            if (strcmp(szTyped, g_szPassword) == 0) {
                LogLine("accepted");
                PostQuitMessage(0);
                return TRUE;
            }
            strcpy(szLine, "wrong ");
            strcat(szLine, szTyped);
            LogLine(szLine);
            SetDlgItemTextA(hDlg, kNoticeId, "Wrong password.");
            ShowWindow(GetDlgItem(hDlg, kNoticeId), SW_SHOWNORMAL);
            SetDlgItemTextA(hDlg, kEditId, "");
            SetFocus(GetDlgItem(hDlg, kEditId));
            return TRUE;
        case IDCANCEL:
            LogLine("cancelled");
            PostQuitMessage(0);
            return TRUE;
        }
        return FALSE;
    case WM_CLOSE:
        LogLine("closed");
        PostQuitMessage(0);
        return TRUE;
    }
    return FALSE;
}

static int RunDialog(const char *pszCaption) {
    HWND hDlg = CreateDialogParamA(GetModuleHandleA(NULL), MAKEINTRESOURCEA(kDialogId), NULL, DlgProc, 0);
    if (!hDlg) {
        LogLine("no dialog");
        return 1;
    }
    SetWindowTextA(hDlg, pszCaption);
    ShowWindow(hDlg, SW_SHOW);
    UpdateWindow(hDlg);
    MSG msg;
    while (GetMessageA(&msg, NULL, 0, 0) > 0) {
        if (!IsDialogMessageA(hDlg, &msg)) {
            TranslateMessage(&msg);
            DispatchMessageA(&msg);
        }
    }
    DestroyWindow(hDlg);
    return 0;
}

int WINAPI WinMain(HINSTANCE hInst, HINSTANCE hPrev, LPSTR pszCmd, int nShow) {
    (void)hInst;
    (void)hPrev;
    (void)pszCmd;
    (void)nShow;
    char szSelf[MAX_PATH] = {0};
    DWORD dwHandle = 0;
    GetModuleFileNameA(NULL, szSelf, MAX_PATH - 1);
    GetFileVersionInfoSizeA(szSelf, &dwHandle);
    MakeSureDirectoryPathExists("c:\\sample-dir\\");

    int argc = 0;
    wchar_t **argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    if (!argv || argc != 4) {
        LogLine("usage: qxsample msgbox CAPTION TEXT | dialog CAPTION PASSWORD");
        return 2;
    }
    static char s_szCaption[kTextMax], s_szText[kTextMax];
    ToAnsi(argv[2], s_szCaption, kTextMax);
    ToAnsi(argv[3], s_szText, kTextMax);
    int rc = 2;
    if (wcscmp(argv[1], L"msgbox") == 0) {
        int nAnswer = MessageBoxA(NULL, s_szText, s_szCaption, MB_OK | MB_ICONWARNING);
        LogLine(nAnswer == IDOK ? "msgbox OK" : "msgbox other");
        rc = 0;
    } else if (wcscmp(argv[1], L"dialog") == 0) {
        strcpy(g_szPassword, s_szText);
        rc = RunDialog(s_szCaption);
    }
    LocalFree(argv);
    return rc;
}
