// Named events within one process and across processes.
#include "support/machine.h"
#include "support/processes.h"

namespace {
const char kName[] = "evnt_Qorex_stpDamon";
}

class Event : public MachineTest {
protected:
    // Creates the event and returns the handle; `err` receives GetLastError().
    HANDLE Create(const char *name, DWORD *err) {
        SetLastError(12345);
        HANDLE h = CreateEventA(NULL, FALSE, FALSE, name);
        *err = GetLastError();
        return h;
    }
    // Creates the event and lets it go again: GetLastError() of the creation
    // (ERROR_SUCCESS: it was new, ERROR_ALREADY_EXISTS: someone holds it).
    DWORD CreateAndClose(const char *name) {
        DWORD err;
        HANDLE h = Create(name, &err);
        if (h) CloseHandle(h);
        return err;
    }
    // A second process that creates the event in this machine root and holds it
    // until Finish(); its report line is "<handle ok> <last error>".
    std::string StartHolder(Child &child, const char *name, const std::string &root = std::string()) {
        if (!StartChild(child, QX_STAND_IN_HELPER, {"event", name}, true,
                        {"QOREX_WINROOT=" + (root.empty() ? root_ : root)}))
            return "not started";
        return child.ReadLine();
    }
};

TEST_F(Event, SecondHandleInThisProcessSeesTheEventUntilTheLastOneCloses) {
    DWORD err;
    HANDLE h1 = Create(kName, &err);
    ASSERT_NE(h1, (HANDLE)NULL);
    EXPECT_EQ(err, (DWORD)ERROR_SUCCESS);
    HANDLE h2 = Create(kName, &err);
    ASSERT_NE(h2, (HANDLE)NULL);
    EXPECT_NE(h2, h1);
    EXPECT_EQ(err, (DWORD)ERROR_ALREADY_EXISTS);
    EXPECT_TRUE(CloseHandle(h1));
    // h2 still holds it.
    HANDLE h3 = Create(kName, &err);
    EXPECT_EQ(err, (DWORD)ERROR_ALREADY_EXISTS);
    CloseHandle(h2);
    CloseHandle(h3);
    HANDLE h4 = Create(kName, &err);
    ASSERT_NE(h4, (HANDLE)NULL);
    EXPECT_EQ(err, (DWORD)ERROR_SUCCESS);
    CloseHandle(h4);
}

TEST_F(Event, AnotherProcessSeesTheEventWhileWeHoldIt) {
    DWORD err;
    HANDLE h = Create(kName, &err);
    ASSERT_NE(h, (HANDLE)NULL);
    ASSERT_EQ(err, (DWORD)ERROR_SUCCESS);
    {
        Child other;
        EXPECT_EQ(StartHolder(other, kName), "1 183");
        // While the other process holds its handle, ours may go: the event stays.
        CloseHandle(h);
        EXPECT_EQ(CreateAndClose(kName), (DWORD)ERROR_ALREADY_EXISTS);
        EXPECT_EQ(other.Finish(), 0);
    }
    EXPECT_EQ(CreateAndClose(kName), (DWORD)ERROR_SUCCESS);
    // And now the roles the other way round: after our last handle, it is new there.
    Child other;
    EXPECT_EQ(StartHolder(other, kName), "1 0");
    other.Finish();
}

TEST_F(Event, WeSeeTheEventWhileAnotherProcessHoldsIt) {
    Child other;
    ASSERT_EQ(StartHolder(other, kName), "1 0");
    DWORD err;
    HANDLE h = Create(kName, &err);
    ASSERT_NE(h, (HANDLE)NULL);
    EXPECT_EQ(err, (DWORD)ERROR_ALREADY_EXISTS);
    CloseHandle(h);
    EXPECT_EQ(other.Finish(), 0);
    EXPECT_EQ(CreateAndClose(kName), (DWORD)ERROR_SUCCESS);
}

TEST_F(Event, AProcessThatDiesReleasesTheEvent) {
    Child other;
    ASSERT_EQ(StartHolder(other, kName), "1 0");
    other.Stop();  // killed, never closes its handle
    EXPECT_EQ(CreateAndClose(kName), (DWORD)ERROR_SUCCESS);
}

TEST_F(Event, EachMachineRootHasItsOwnEvents) {
    DWORD err;
    HANDLE h = Create(kName, &err);
    ASSERT_EQ(err, (DWORD)ERROR_SUCCESS);
    std::string other_root = root_ + "/other-machine";
    std::filesystem::create_directories(other_root);
    Child other;
    EXPECT_EQ(StartHolder(other, kName, other_root), "1 0");
    other.Finish();
    CloseHandle(h);
}

TEST_F(Event, DifferentNamesAreDifferentEvents) {
    // Names that a careless mapping to file names would fold together.
    const char *names[] = {"a/b", "a_b", "a%5Cb", "A/B", ".", "..", "%2E", "Local\\x"};
    std::vector<HANDLE> handles;
    for (const char *name : names) {
        DWORD err;
        HANDLE h = Create(name, &err);
        EXPECT_NE(h, (HANDLE)NULL) << name;
        EXPECT_EQ(err, (DWORD)ERROR_SUCCESS) << name;
        if (h) handles.push_back(h);
    }
    // A backslash names a namespace: none is open under "a".
    for (const char *name : {"a\\b", "A\\B"}) {
        DWORD err;
        EXPECT_EQ(Create(name, &err), (HANDLE)NULL) << name;
        EXPECT_EQ(err, (DWORD)ERROR_PATH_NOT_FOUND) << name;
    }
    for (HANDLE h : handles) CloseHandle(h);
}

// A plain name and "Local\" are the session's own; "Global\" the machine's,
// which are session 0's own names too (as for services on Windows).
TEST_F(Event, SessionsHaveTheirOwnNamesAndShareTheGlobalOnes) {
    struct Case {
        const char *session;  // of the holder; this process is in session 0
        const char *held;
        const char *asked;
        const char *report;  // of a second holder in the holder's session, asking `asked`
        DWORD err;           // this process asking `asked`
    } cases[] = {
        {"1", kName, kName, "1 183", ERROR_SUCCESS},
        {"1", "Global\\g", "Global\\g", "1 183", ERROR_ALREADY_EXISTS},
        {"1", "Global\\g", "g", "1 0", ERROR_ALREADY_EXISTS},
        {"1", "Local\\l", "l", "1 183", ERROR_SUCCESS},
        {"0", "s0", "Global\\s0", "1 183", ERROR_ALREADY_EXISTS},
    };
    qx_test_set_session(0);
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.held) + " in session " + c.session + ", asked " + c.asked);
        Child holder, second;
        ASSERT_TRUE(StartChild(holder, QX_STAND_IN_HELPER, {"event", c.held}, true,
                               {"QOREX_WINROOT=" + root_, std::string("QOREX_TEST_SESSION=") + c.session}));
        EXPECT_EQ(holder.ReadLine(), "1 0");
        ASSERT_TRUE(StartChild(second, QX_STAND_IN_HELPER, {"event", c.asked}, true,
                               {"QOREX_WINROOT=" + root_, std::string("QOREX_TEST_SESSION=") + c.session}));
        EXPECT_EQ(second.ReadLine(), c.report);
        DWORD err;
        HANDLE h = Create(c.asked, &err);
        EXPECT_NE(h, (HANDLE)NULL);
        EXPECT_EQ(err, c.err);
        CloseHandle(h);
        second.Finish();
        holder.Finish();
    }
}

TEST_F(Event, UnnamedEventsAreNeverShared) {
    DWORD err;
    HANDLE a = Create(NULL, &err);
    ASSERT_NE(a, (HANDLE)NULL);
    EXPECT_EQ(err, (DWORD)ERROR_SUCCESS);
    HANDLE b = Create("", &err);
    ASSERT_NE(b, (HANDLE)NULL);
    EXPECT_EQ(err, (DWORD)ERROR_SUCCESS);
    EXPECT_NE(a, b);
    EXPECT_TRUE(CloseHandle(a));
    EXPECT_TRUE(CloseHandle(b));
    EXPECT_FALSE(CloseHandle(b));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_HANDLE);
}

TEST_F(Event, FailuresGiveNoHandle) {
    qx_test_fail("CreateEventA", 1, ERROR_ACCESS_DENIED);
    DWORD err;
    EXPECT_EQ(Create(kName, &err), (HANDLE)NULL);
    EXPECT_EQ(err, (DWORD)ERROR_ACCESS_DENIED);
    std::string long_name(MAX_PATH + 1, 'e');
    EXPECT_EQ(Create(long_name.c_str(), &err), (HANDLE)NULL);
    EXPECT_EQ(err, (DWORD)ERROR_FILENAME_EXCED_RANGE);
    // Neither failure left the event behind.
    EXPECT_EQ(CreateAndClose(kName), (DWORD)ERROR_SUCCESS);
}

namespace {
// An ASCII name as UTF-16.
std::vector<WCHAR> Wide(const char *name) {
    std::vector<WCHAR> w;
    for (const char *p = name; *p; p++) w.push_back((WCHAR)(unsigned char)*p);
    w.push_back(0);
    return w;
}
}  // namespace

// Events and mutexes share the names: a mutex under an event's name is
// refused (6), as on Windows.
TEST_F(Event, AMutexCannotTakeAnEventsName) {
    DWORD err;
    HANDLE hEvent = Create("shared", &err);
    ASSERT_NE(hEvent, (HANDLE)NULL);
    SetLastError(0);
    EXPECT_EQ(CreateMutexW(NULL, FALSE, Wide("shared").data()), (HANDLE)NULL);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_HANDLE);
    HANDLE hMutex = CreateMutexW(NULL, FALSE, Wide("other").data());
    ASSERT_NE(hMutex, (HANDLE)NULL);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_SUCCESS);
    CloseHandle(hMutex);
    CloseHandle(hEvent);
}

// A private namespace bound to the Administrators group: an administrator
// makes it, its objects are machine-wide; a process that is not an
// administrator can neither make it nor open it, nor reach a name in it.
TEST_F(Event, PrivateNamespaceOfTheAdministrators) {
    qx_test_set_admin(1);
    SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
    PSID pAdmins = NULL;
    ASSERT_TRUE(AllocateAndInitializeSid(&nt, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS, 0, 0, 0, 0, 0,
                                         0, &pAdmins));
    HANDLE hBoundary = CreateBoundaryDescriptorW(Wide("QorexSetup").data(), 0);
    ASSERT_NE(hBoundary, (HANDLE)NULL);
    ASSERT_TRUE(AddSIDToBoundaryDescriptor(&hBoundary, pAdmins));
    // Not open yet: no name in it can be reached.
    EXPECT_EQ(OpenPrivateNamespaceW(hBoundary, Wide("QorexSetup").data()), (HANDLE)NULL);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_PATH_NOT_FOUND);
    EXPECT_EQ(CreateMutexW(NULL, FALSE, Wide("QorexSetup\\m").data()), (HANDLE)NULL);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_PATH_NOT_FOUND);

    HANDLE hNs = CreatePrivateNamespaceW(NULL, hBoundary, Wide("QorexSetup").data());
    ASSERT_NE(hNs, (HANDLE)NULL);
    EXPECT_EQ(CreatePrivateNamespaceW(NULL, hBoundary, Wide("QorexSetup").data()), (HANDLE)NULL);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_ALREADY_EXISTS);
    HANDLE hMutex = CreateMutexW(NULL, FALSE, Wide("QorexSetup\\m").data());
    ASSERT_NE(hMutex, (HANDLE)NULL);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_SUCCESS);

    struct Case {
        const char *admin;
        const char *report;
    } cases[] = {{"1", "0 183"}, {"0", "0 5"}, {"denyonly", "0 5"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.admin);
        Child other;
        ASSERT_TRUE(StartChild(other, QX_STAND_IN_HELPER, {"namespace", "QorexSetup"}, true,
                               {"QOREX_WINROOT=" + root_, std::string("QOREX_TEST_ADMIN=") + c.admin,
                                "QOREX_TEST_SESSION=1"}));
        EXPECT_EQ(other.ReadLine(), c.report);
        other.Finish();
    }
    // The same alias in the session's own names is another object.
    Child other;
    ASSERT_TRUE(StartChild(other, QX_STAND_IN_HELPER, {"mutex", "QorexSetup\\m"}, true,
                           {"QOREX_WINROOT=" + root_, "QOREX_TEST_SESSION=1"}));
    EXPECT_EQ(other.ReadLine(), "0 3");
    other.Finish();

    CloseHandle(hMutex);
    EXPECT_TRUE(ClosePrivateNamespace(hNs, 0));
    DeleteBoundaryDescriptor(hBoundary);
    FreeSid(pAdmins);
}
