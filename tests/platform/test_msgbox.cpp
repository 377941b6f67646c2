// Message boxes written to standard error.
#include <fcntl.h>
#include <iconv.h>
#include <unistd.h>

#include <fstream>
#include <iterator>

#include "support/machine.h"

class MsgBox : public MachineTest {
protected:
    // Shows the box with standard error sent to a file; the result and what was written.
    std::pair<int, std::string> Show(const char *text, const char *caption) {
        std::string path = root_ + "/stderr.txt";
        fflush(stderr);
        int saved = dup(2);
        int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        dup2(fd, 2);
        close(fd);
        int r = MessageBoxA(NULL, text, caption, MB_OK | MB_ICONWARNING);
        fflush(stderr);
        dup2(saved, 2);
        close(saved);
        std::ifstream in(path, std::ios::binary);
        return {r, std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>())};
    }
    // The GBK bytes of a UTF-8 text, as the program holds its Chinese texts.
    static std::string Gbk(const std::string &utf8) {
        iconv_t cd = iconv_open("GBK", "UTF-8");
        std::string in = utf8, out(utf8.size() * 2 + 4, '\0');
        char *src = &in[0], *dst = &out[0];
        size_t left = in.size(), room = out.size();
        EXPECT_NE(iconv(cd, &src, &left, &dst, &room), (size_t)-1);
        iconv_close(cd);
        out.resize(out.size() - room);
        return out;
    }
};

TEST_F(MsgBox, CaptionAndEveryLineOfTheTextGoToStandardError) {
    auto [r, out] = Show("A previous instance is still running. \nPlease try it later.", "Qorex Setup");
    EXPECT_EQ(r, IDOK);
    EXPECT_EQ(out, "[Qorex Setup] A previous instance is still running. \n[Qorex Setup] Please try it later.\n");
}

TEST_F(MsgBox, ChineseTextsAreShownAsUtf8) {
    std::string caption = Gbk("安装Qorex智能客户端");
    std::string text = Gbk("有正在运行的客户端安装程序，请稍候再试。");
    ASSERT_NE(caption, "安装Qorex智能客户端");  // really converted
    auto [r, out] = Show(text.c_str(), caption.c_str());
    EXPECT_EQ(r, IDOK);
    EXPECT_EQ(out, "[安装Qorex智能客户端] 有正在运行的客户端安装程序，请稍候再试。\n");
}

TEST_F(MsgBox, MissingPiecesAndFailure) {
    EXPECT_EQ(Show("line\r\n", nullptr).second, "[Error] line\n[Error] \n");
    EXPECT_EQ(Show(nullptr, "Qorex Setup").second, "[Qorex Setup] \n");
    qx_test_fail("MessageBoxA", 1, ERROR_NOT_ENOUGH_MEMORY);
    auto [r, out] = Show("text", "Qorex Setup");
    EXPECT_EQ(r, 0);
    EXPECT_EQ(out, "");
}

// The window station and the session: seen by a user unless a test makes them
// a service's (session 0) or a station nobody sees.
TEST_F(MachineTest, WindowStationAndSession) {
    HWINSTA hStation = GetProcessWindowStation();
    ASSERT_NE(hStation, (HWINSTA)NULL);
    USEROBJECTFLAGS flags = {};
    DWORD cbNeeded = 0;
    ASSERT_TRUE(GetUserObjectInformationA(hStation, UOI_FLAGS, &flags, sizeof flags, &cbNeeded));
    EXPECT_EQ(cbNeeded, sizeof flags);
    EXPECT_EQ(flags.dwFlags & WSF_VISIBLE, (DWORD)WSF_VISIBLE);
    DWORD dwSession = 99;
    ASSERT_TRUE(ProcessIdToSessionId(GetCurrentProcessId(), &dwSession));
    EXPECT_EQ(dwSession, 1u);

    qx_test_set_winsta_visible(0);
    qx_test_set_session(0);
    ASSERT_TRUE(GetUserObjectInformationA(hStation, UOI_FLAGS, &flags, sizeof flags, &cbNeeded));
    EXPECT_EQ(flags.dwFlags & WSF_VISIBLE, 0u);
    ASSERT_TRUE(ProcessIdToSessionId(GetCurrentProcessId(), &dwSession));
    EXPECT_EQ(dwSession, 0u);

    // The Windows size protocol, and what is not a station.
    EXPECT_FALSE(GetUserObjectInformationA(hStation, UOI_FLAGS, &flags, sizeof flags - 1, &cbNeeded));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(cbNeeded, sizeof flags);
    EXPECT_FALSE(GetUserObjectInformationA(GetCurrentProcess(), UOI_FLAGS, &flags, sizeof flags, &cbNeeded));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_HANDLE);
    EXPECT_FALSE(ProcessIdToSessionId(GetCurrentProcessId(), NULL));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_PARAMETER);
}
