// CreateFileA, DeviceIoControl, QueryDosDeviceA and DefineDosDeviceA on device endpoints.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>
#include <string>
#include <vector>

#include "win32/kernel32/device.h"

namespace {

// Answers every call by copying the input into the output, and counts opens and closes.
class EchoEndpoint : public qxhost::DeviceEndpoint {
public:
    // While this is an error, OnOpen refuses and leaves Opens alone, so Opens counts the
    // successful opens.
    DWORD OpenError = ERROR_SUCCESS;
    // OnIoControl returns this only after it has copied the data and set the count, so a failing
    // call has still written its output.
    DWORD CallError = ERROR_SUCCESS;
    DWORD ClaimReturned = 0; // when nonzero, claimed as the bytes returned
    int Opens = 0, Closes = 0;
    DWORD LastCode = 0;

    DWORD OnOpen(DWORD, DWORD) override {
        if (OpenError == ERROR_SUCCESS)
            ++Opens;
        return OpenError;
    }
    void OnClose() override { ++Closes; }
    DWORD OnIoControl(DWORD code, const void* in, DWORD inSize, void* out, DWORD outSize,
                      DWORD* returned) override {
        LastCode = code;
        // The copy is bounded by the smaller buffer: 4 bytes in and 16 out give n = 4.
        DWORD n = inSize < outSize ? inSize : outSize;
        // With n = 0 either pointer may be null, and memcpy must not be given a null pointer even
        // for no bytes.
        if (n != 0)
            memcpy(out, in, n);
        *returned = ClaimReturned != 0 ? ClaimReturned : n;
        return CallError;
    }
};

class DeviceTest : public ::testing::Test {
protected:
    // The device registry is shared by the whole process, so it is emptied before and after each
    // test. nic gets a DOS name at once and can be opened; svc gets none and stays out of reach
    // until a test defines one with DefineDosDeviceA.
    void SetUp() override {
        qxhost::ResetDevices();
        ASSERT_TRUE(qxhost::RegisterDeviceEndpoint("{ADAPTER-GUID}", nic, qxhost::DEVICE_DOS_NAME));
        ASSERT_TRUE(qxhost::RegisterDeviceEndpoint("QXZEB521", svc, 0));
    }
    void TearDown() override { qxhost::ResetDevices(); }

    static HANDLE Open(const char* path) {
        return CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, 0, nullptr);
    }

    // The strings of a QueryDosDeviceA answer.
    static std::vector<std::string> Split(const char* buf, DWORD n) {
        // The answer is a run of NUL-ended strings closed by one more NUL, and n counts that last
        // one too. For "AB", "C" n is 6: i goes 0, 3, 5 and stops, as 5 + 1 is not below 6.
        // Writing i + 1 < n rather than i < n - 1 keeps a failed query's n = 0 from wrapping
        // round.
        std::vector<std::string> out;
        for (DWORD i = 0; i + 1 < n; i += static_cast<DWORD>(strlen(buf + i)) + 1)
            out.emplace_back(buf + i);
        return out;
    }

    // The fixture holds its own reference, so the counters can still be read after an endpoint has
    // been unregistered.
    std::shared_ptr<EchoEndpoint> nic = std::make_shared<EchoEndpoint>();
    std::shared_ptr<EchoEndpoint> svc = std::make_shared<EchoEndpoint>();
};

TEST_F(DeviceTest, CreateFileResolvesDosNamesToEndpoints) {
    struct Case {
        const char* path;
        DWORD error; // ERROR_SUCCESS: opens
    } cases[] = {
        {"\\\\.\\{ADAPTER-GUID}", ERROR_SUCCESS},
        {"\\\\.\\{adapter-guid}", ERROR_SUCCESS},  // names ignore letter case
        {"\\\\.\\QXZEB521", ERROR_FILE_NOT_FOUND}, // no DOS name until a program defines one
        {"\\\\.\\NOSUCH", ERROR_FILE_NOT_FOUND},
        {"\\\\.\\", ERROR_FILE_NOT_FOUND},
        {"C:\\Windows\\win.ini", ERROR_NOT_SUPPORTED}, // files are not served here
        {nullptr, ERROR_PATH_NOT_FOUND},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path ? c.path : "(null)");
        // A value no row expects, so a call that fails without setting the error cannot pass on a
        // leftover one.
        SetLastError(12345);
        HANDLE h = Open(c.path);
        if (c.error == ERROR_SUCCESS) {
            ASSERT_NE(h, INVALID_HANDLE_VALUE);
            EXPECT_TRUE(CloseHandle(h));
        } else {
            EXPECT_EQ(h, INVALID_HANDLE_VALUE);
            EXPECT_EQ(GetLastError(), c.error);
        }
    }
    // Two rows open the adapter, once in each letter case, and each CloseHandle must have reached
    // OnClose.
    EXPECT_EQ(nic->Opens, 2);
    EXPECT_EQ(nic->Closes, 2);
}

TEST_F(DeviceTest, EndpointRefusalAndRegistryRules) {
    // The endpoint's own error code has to come out as the last error of CreateFileA.
    nic->OpenError = ERROR_ACCESS_DENIED;
    EXPECT_EQ(Open("\\\\.\\{ADAPTER-GUID}"), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    // A refused open made no handle, so there is no OnClose to match it.
    EXPECT_EQ(nic->Closes, 0);

    auto other = std::make_shared<EchoEndpoint>();
    EXPECT_FALSE(qxhost::RegisterDeviceEndpoint("qxzeb521", other, 0)); // taken, any case
    EXPECT_FALSE(qxhost::RegisterDeviceEndpoint("", other, 0));
    EXPECT_FALSE(qxhost::RegisterDeviceEndpoint("A\\B", other, 0));
    EXPECT_FALSE(qxhost::RegisterDeviceEndpoint("X", nullptr, 0));
    EXPECT_EQ(qxhost::DeviceEndpointByName("qxzeb521"), svc); // found in any case
    // The name itself is acceptable; it is absent because the registration with a null endpoint
    // was refused as a whole.
    EXPECT_EQ(qxhost::DeviceEndpointByName("X"), nullptr);
    EXPECT_TRUE(qxhost::UnregisterDeviceEndpoint("QXZEB521"));
    EXPECT_EQ(qxhost::DeviceEndpointByName("QXZEB521"), nullptr);
    EXPECT_FALSE(qxhost::UnregisterDeviceEndpoint("QXZEB521"));
    // The failed registrations left nothing behind, and the name is listed as it was registered.
    EXPECT_EQ(qxhost::DeviceEndpointNames(), std::vector<std::string>{"{ADAPTER-GUID}"});
}

TEST_F(DeviceTest, DeviceIoControlCarriesBuffersAndErrors) {
    HANDLE h = Open("\\\\.\\{ADAPTER-GUID}");
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    DWORD oid = 0xFF020401;
    BYTE out[16] = {};
    // Starts at a value the call would not give, so the 4 below shows that the count was written.
    DWORD got = 99;
    ASSERT_TRUE(DeviceIoControl(h, 0x00170002, &oid, sizeof(oid), out, sizeof(out), &got, nullptr));
    EXPECT_EQ(nic->LastCode, 0x00170002u);
    EXPECT_EQ(got, 4u);
    EXPECT_EQ(memcmp(out, &oid, 4), 0);

    // An endpoint's claim beyond the caller's buffer is cut to it.
    nic->ClaimReturned = 1000;
    ASSERT_TRUE(DeviceIoControl(h, 1, &oid, sizeof(oid), out, sizeof(out), &got, nullptr));
    // 1000 claimed against a buffer of 16 gives 16, so a caller that trusts the count does not
    // read past its buffer.
    EXPECT_EQ(got, sizeof(out));
    nic->ClaimReturned = 0;

    nic->CallError = ERROR_INVALID_FUNCTION;
    EXPECT_FALSE(DeviceIoControl(h, 1, &oid, sizeof(oid), out, sizeof(out), &got, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_FUNCTION));
    nic->CallError = ERROR_SUCCESS;

    // The endpoint would accept these calls' codes; the errors come from the checks on the
    // caller's pointers. A null buffer is wrong here because its size is not zero.
    struct BadCall {
        const char* what;
        void* in;
        DWORD inSize;
        void* out;
        DWORD outSize;
        DWORD* returned;
        DWORD error;
    } bad[] = {
        {"no byte count", &oid, 4, out, 16, nullptr, ERROR_NOACCESS},
        {"null input with a size", nullptr, 4, out, 16, &got, ERROR_NOACCESS},
        {"null output with a size", &oid, 4, nullptr, 16, &got, ERROR_NOACCESS},
    };
    for (const BadCall& b : bad) {
        SCOPED_TRACE(b.what);
        EXPECT_FALSE(DeviceIoControl(h, 1, b.in, b.inSize, b.out, b.outSize, b.returned, nullptr));
        EXPECT_EQ(GetLastError(), b.error);
    }
    // Overlapped calls are refused outright, even on a good handle with good buffers.
    OVERLAPPED ov = {};
    EXPECT_FALSE(DeviceIoControl(h, 1, &oid, 4, out, 16, &got, &ov));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));

    // A removed device fails calls on handles still open; the handle itself stays valid.
    ASSERT_TRUE(qxhost::UnregisterDeviceEndpoint("{ADAPTER-GUID}"));
    EXPECT_FALSE(DeviceIoControl(h, 1, &oid, 4, out, 16, &got, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DEVICE_NOT_CONNECTED));
    EXPECT_TRUE(CloseHandle(h));
    // The close still reaches the endpoint after its removal from the registry, so an open handle
    // keeps what it needs to finish.
    EXPECT_EQ(nic->Closes, 1);

    // h is in this list because it was closed just above: a closed handle must fail like one that
    // never existed, no longer with ERROR_DEVICE_NOT_CONNECTED.
    for (HANDLE wrong : {h, INVALID_HANDLE_VALUE, static_cast<HANDLE>(nullptr)}) {
        EXPECT_FALSE(DeviceIoControl(wrong, 1, &oid, 4, out, 16, &got, nullptr));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    }
}

TEST_F(DeviceTest, DefineDosDeviceMakesAndRemovesNames) {
    // On removal the target has to be compared in the form it was stored in, so the raw flag used
    // for the definitions is given here too.
    const DWORD removeExact =
        DDD_REMOVE_DEFINITION | DDD_EXACT_MATCH_ON_REMOVE | DDD_RAW_TARGET_PATH;
    char buf[260];
    EXPECT_EQ(QueryDosDeviceA("QXZEB521", buf, sizeof(buf)), 0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));

    ASSERT_TRUE(DefineDosDeviceA(DDD_RAW_TARGET_PATH, "QXZEB521", "\\Device\\QXZEB521"));
    DWORD n = QueryDosDeviceA("qxzeb521", buf, sizeof(buf));
    // sizeof counts the 16 characters and the string's own NUL, 17; the NUL that closes the list
    // makes it 18.
    EXPECT_EQ(n, sizeof("\\Device\\QXZEB521") + 1);
    EXPECT_EQ(Split(buf, n), std::vector<std::string>{"\\Device\\QXZEB521"});
    // The open goes from the DOS name to its target and from there to the endpoint svc, which
    // SetUp registered without a name.
    HANDLE h = Open("\\\\.\\QXZEB521");
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    CloseHandle(h);

    // A second definition goes in front and is the one in force until removed.
    ASSERT_TRUE(DefineDosDeviceA(DDD_RAW_TARGET_PATH, "QXZEB521", "\\Device\\Elsewhere"));
    n = QueryDosDeviceA("QXZEB521", buf, sizeof(buf));
    EXPECT_EQ(Split(buf, n),
              (std::vector<std::string>{"\\Device\\Elsewhere", "\\Device\\QXZEB521"}));
    // The front target belongs to no registered device, and the open does not fall back to the
    // older definition behind it.
    EXPECT_EQ(Open("\\\\.\\QXZEB521"), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));

    // n is still the size of the two-string answer, 18 + 17 + 1 = 36, so this buffer is one byte
    // short. The answer is then 0, not a cut list.
    EXPECT_EQ(QueryDosDeviceA("QXZEB521", buf, n - 1), 0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));

    // Exact removal takes the matching one only; a target nobody defined is not found.
    EXPECT_FALSE(DefineDosDeviceA(removeExact, "QXZEB521", "\\Device\\QXZEB5"));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    ASSERT_TRUE(DefineDosDeviceA(removeExact, "QXZEB521", "\\Device\\QXZEB521"));
    n = QueryDosDeviceA("QXZEB521", buf, sizeof(buf));
    EXPECT_EQ(Split(buf, n), std::vector<std::string>{"\\Device\\Elsewhere"});
    // Without a target the newest goes, and with it the name.
    ASSERT_TRUE(DefineDosDeviceA(DDD_REMOVE_DEFINITION, "QXZEB521", nullptr));
    EXPECT_EQ(QueryDosDeviceA("QXZEB521", buf, sizeof(buf)), 0u);
    EXPECT_FALSE(DefineDosDeviceA(DDD_REMOVE_DEFINITION, "QXZEB521", nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));

    // A DOS path target is kept as the system's path form.
    ASSERT_TRUE(DefineDosDeviceA(0, "X", "C:\\dir"));
    n = QueryDosDeviceA("X", buf, sizeof(buf));
    EXPECT_EQ(Split(buf, n), std::vector<std::string>{"\\??\\C:\\dir"});

    // The last two rows show that a definition needs a target, while a removal may pass null, as
    // above.
    struct Bad {
        DWORD flags;
        const char* name;
        const char* target;
    } bad[] = {{0, nullptr, "\\Device\\A"},
               {0, "", "\\Device\\A"},
               {0, "A\\B", "\\Device\\A"},
               {DDD_RAW_TARGET_PATH, "A", nullptr},
               {DDD_RAW_TARGET_PATH, "A", ""}};
    for (const Bad& b : bad) {
        EXPECT_FALSE(DefineDosDeviceA(b.flags, b.name, b.target));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    }
}

TEST_F(DeviceTest, QueryDosDeviceListsNames) {
    ASSERT_TRUE(DefineDosDeviceA(DDD_RAW_TARGET_PATH, "QXZEB521", "\\Device\\QXZEB521"));
    char buf[260];
    // A null name asks for the DOS names themselves. The service is listed only because of the
    // definition above, and it comes before the adapter although that was registered first.
    DWORD n = QueryDosDeviceA(nullptr, buf, sizeof(buf));
    EXPECT_EQ(Split(buf, n), (std::vector<std::string>{"QXZEB521", "{ADAPTER-GUID}"}));
    // The device's own name lists its target after any definition in front of it.
    n = QueryDosDeviceA("{ADAPTER-GUID}", buf, sizeof(buf));
    EXPECT_EQ(Split(buf, n), std::vector<std::string>{"\\Device\\{ADAPTER-GUID}"});
}

} // namespace
