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
        h = Create(kName, &err);
        EXPECT_EQ(err, (DWORD)ERROR_ALREADY_EXISTS);
        CloseHandle(h);
        EXPECT_EQ(other.Finish(), 0);
    }
    h = Create(kName, &err);
    EXPECT_EQ(err, (DWORD)ERROR_SUCCESS);
    CloseHandle(h);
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
    h = Create(kName, &err);
    EXPECT_EQ(err, (DWORD)ERROR_SUCCESS);
    CloseHandle(h);
}

TEST_F(Event, AProcessThatDiesReleasesTheEvent) {
    Child other;
    ASSERT_EQ(StartHolder(other, kName), "1 0");
    other.Stop();  // killed, never closes its handle
    DWORD err;
    HANDLE h = Create(kName, &err);
    EXPECT_EQ(err, (DWORD)ERROR_SUCCESS);
    CloseHandle(h);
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
    const char *names[] = {"a\\b", "a/b", "a_b", "a%5Cb", "A\\B", ".", "..", "%2E", "Local\\x"};
    std::vector<HANDLE> handles;
    for (const char *name : names) {
        DWORD err;
        HANDLE h = Create(name, &err);
        EXPECT_NE(h, (HANDLE)NULL) << name;
        EXPECT_EQ(err, (DWORD)ERROR_SUCCESS) << name;
        if (h) handles.push_back(h);
    }
    for (HANDLE h : handles) CloseHandle(h);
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
    HANDLE h = Create(kName, &err);
    EXPECT_EQ(err, (DWORD)ERROR_SUCCESS);
    CloseHandle(h);
}
