// Configuration reads: the adapter's driver key in the machine's registry, through the
// registry's own functions, with the parameter types NDIS hands back.
#include "ndis_internal.h"

#include "kernel/kernel.h"

#include "qx_hex.h"

#include <windows.h>

#include <list>

namespace qxndis {

// Answers a driver's configuration reads from its adapter's registry key. NdisOpenConfiguration
// opens the key and enters a new handle in the adapter's openConfigs set, where HandleOf looks it
// up under the adapter's lock before a read or a close goes on. A read fetches the raw bytes,
// converts them by registry type and keeps the result in the handle's own lists, so the pointers
// it returns live as long as the handle. NdisCloseConfiguration, or CloseConfigurations for
// handles left open, takes the handle out of the set, closes the key and frees that storage.
struct ConfigHandle {
    Adapter* adapter = nullptr;
    HKEY key = nullptr;
    // What the returned parameters point to; valid until NdisCloseConfiguration.
    std::list<NDIS_CONFIGURATION_PARAMETER> parameters;
    // A list never moves its elements as it grows. A vector would, and short strings keep their
    // characters inside the object, so Buffer pointers already given out would go stale.
    std::list<std::u16string> strings;
    std::list<std::vector<uint8_t>> blobs;
};

namespace {

// Counted in decoded bytes, so the registry text may have up to 64 hex digits.
constexpr size_t MAX_NETWORK_ADDRESS = 32;

// Windows-1252 bytes 0x80-0x9F; the rest map to the same code point.
const char16_t CP1252_HIGH[32] = {0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                  0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
                                  0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                  0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// One byte gives one UTF-16 unit, zeros included, which multi-strings depend on. Byte 0x80 becomes
// 0x20AC, while 0xE9 stays 0x00E9.
std::u16string Widen(const uint8_t* text, size_t size) {
    std::u16string out;
    out.reserve(size);
    for (size_t i = 0; i < size; ++i) {
        uint8_t c = text[i];
        out.push_back(c >= 0x80 && c < 0xA0 ? CP1252_HIGH[c - 0x80] : char16_t(c));
    }
    return out;
}

ConfigHandle* HandleOf(NDIS_HANDLE handle, const char* caller) {
    auto* h = static_cast<ConfigHandle*>(handle);
    if (h == nullptr)
        qxkernel::Fail("%s: null configuration handle", caller);
    Adapter* a = h->adapter;
    AdapterFromHandle(a, caller);
    // The lock covers the lookup only. Reads then add to the handle's lists without it, so calls
    // on one handle must not overlap.
    std::lock_guard<std::mutex> guard(a->mu);
    if (a->openConfigs.count(h) == 0)
        qxkernel::Fail("%s: configuration handle %p is not open", caller, handle);
    return h;
}

// The keyword as a value name: plain ASCII only (no keyword of ours is anything else).
bool KeywordName(PNDIS_STRING keyword, std::string* name) {
    if (keyword == nullptr || (keyword->Length != 0 && keyword->Buffer == nullptr))
        return false;
    name->clear();
    // Length is in bytes: a Length of 10 gives five characters.
    for (USHORT i = 0; i < keyword->Length / sizeof(WCHAR); ++i) {
        char16_t c = keyword->Buffer[i];
        // An embedded zero would end the name early in c_str() and a different value would be
        // read.
        if (c == 0 || c >= 0x80)
            return false;
        name->push_back(static_cast<char>(c));
    }
    return !name->empty();
}

// Asks for the size first, then for the data. A missing value gives false, and so does one that
// grew between the two calls; an empty value succeeds with no data.
bool ReadValue(HKEY key, const std::string& name, DWORD* type, std::vector<uint8_t>* data) {
    DWORD size = 0;
    if (RegQueryValueExA(key, name.c_str(), nullptr, type, nullptr, &size) != ERROR_SUCCESS)
        return false;
    data->assign(size, 0);
    if (size != 0 &&
        RegQueryValueExA(key, name.c_str(), nullptr, type, data->data(), &size) != ERROR_SUCCESS)
        return false;
    data->resize(size);
    return true;
}

// Unsigned text in the given base, after leading blanks; at least one digit. Wraps at 32 bits.
bool ParseInteger(const std::vector<uint8_t>& text, unsigned base, ULONG* value) {
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t'))
        ++i;
    ULONG v = 0;
    size_t digits = 0;
    for (; i < text.size(); ++i, ++digits) {
        int d = HexDigitValue(static_cast<char>(text[i]));
        // The base decides where the number ends as well as its value: "19" gives 1 * 10 + 9 = 19
        // in base 10 and 1 * 16 + 9 = 25 in base 16.
        if (d < 0 || unsigned(d) >= base)
            break;
        v = v * base + d;
    }
    *value = v;
    // The digit count decides, not the value, so "0" is accepted and blank text is not.
    return digits != 0;
}

// The text of a REG_SZ without its terminator(s).
std::vector<uint8_t> TextOf(std::vector<uint8_t> data) {
    while (!data.empty() && data.back() == 0)
        data.pop_back();
    return data;
}

NDIS_STRING StoreString(ConfigHandle* h, std::u16string text) {
    h->strings.push_back(std::move(text));
    // The pointer is taken from the stored copy, not from the parameter, which dies on return.
    // Lengths are in bytes: "AB" gives Length 4 and MaximumLength 6.
    std::u16string& s = h->strings.back();
    NDIS_STRING out;
    out.Buffer = s.data(); // terminated: std::u16string keeps a zero after its characters
    out.Length = static_cast<USHORT>(s.size() * sizeof(WCHAR));
    out.MaximumLength = static_cast<USHORT>(out.Length + sizeof(WCHAR));
    return out;
}

} // namespace

void CloseConfigurations(Adapter* adapter) {
    std::set<ConfigHandle*> open;
    {
        std::lock_guard<std::mutex> guard(adapter->mu);
        // Emptying the set under the lock leaves this thread the sole owner of the handles, which
        // are then closed without holding it.
        open.swap(adapter->openConfigs);
    }
    for (ConfigHandle* h : open) {
        RegCloseKey(h->key);
        delete h;
    }
}

} // namespace qxndis

using qxndis::ConfigHandle;

extern "C" void NdisOpenConfiguration(PNDIS_STATUS Status, PNDIS_HANDLE ConfigurationHandle,
                                      NDIS_HANDLE WrapperConfigurationContext) {
    // The context is the adapter handle itself: AddAdapter passes the adapter for both handle
    // arguments of the initialize handler.
    qxndis::Adapter* a =
        qxndis::AdapterFromHandle(WrapperConfigurationContext, "NdisOpenConfiguration");
    *ConfigurationHandle = nullptr;
    HKEY key = nullptr;
    if (qxkernel::ShouldFail(qxndis::FAULT_REGISTRY) ||
        RegOpenKeyExA(HKEY_LOCAL_MACHINE, a->config.driverKey.c_str(), 0, KEY_READ, &key) !=
            ERROR_SUCCESS) {
        *Status = NDIS_STATUS_FAILURE;
        return;
    }
    auto* h = new ConfigHandle;
    h->adapter = a;
    h->key = key;
    {
        std::lock_guard<std::mutex> guard(a->mu);
        a->openConfigs.insert(h);
    }
    *ConfigurationHandle = h;
    *Status = NDIS_STATUS_SUCCESS;
}

extern "C" void NdisReadConfiguration(PNDIS_STATUS Status,
                                      PNDIS_CONFIGURATION_PARAMETER* ParameterValue,
                                      NDIS_HANDLE ConfigurationHandle, PNDIS_STRING Keyword,
                                      NDIS_PARAMETER_TYPE ParameterType) {
    ConfigHandle* h = qxndis::HandleOf(ConfigurationHandle, "NdisReadConfiguration");
    *ParameterValue = nullptr;
    *Status = NDIS_STATUS_FAILURE;
    std::string name;
    DWORD type = 0;
    std::vector<uint8_t> data;
    if (qxkernel::ShouldFail(qxndis::FAULT_REGISTRY) || !qxndis::KeywordName(Keyword, &name) ||
        !qxndis::ReadValue(h->key, name, &type, &data))
        return;
    NDIS_CONFIGURATION_PARAMETER p{};
    // The stored type picks the conversion. The requested type matters for text alone, so a
    // REG_DWORD comes back as an integer even when a string was asked for.
    switch (type) {
    case REG_DWORD:
        if (data.size() != sizeof(DWORD))
            return;
        p.ParameterType = NdisParameterInteger;
        std::memcpy(&p.ParameterData.IntegerData, data.data(), sizeof(DWORD));
        break;
    case REG_SZ:
    case REG_EXPAND_SZ:
        // The text "0010" is read as 10 for a decimal request and as 16 for a hexadecimal one.
        if (ParameterType == NdisParameterInteger || ParameterType == NdisParameterHexInteger) {
            ULONG v = 0;
            if (!qxndis::ParseInteger(qxndis::TextOf(data),
                                      ParameterType == NdisParameterHexInteger ? 16 : 10, &v))
                return;
            p.ParameterType = NdisParameterInteger;
            p.ParameterData.IntegerData = v;
        } else {
            std::vector<uint8_t> text = qxndis::TextOf(data);
            p.ParameterType = NdisParameterString;
            p.ParameterData.StringData =
                qxndis::StoreString(h, qxndis::Widen(text.data(), text.size()));
        }
        break;
    case REG_MULTI_SZ: {
        // Each string with its zero; the list's closing zero is not counted.
        if (!data.empty() && data.back() == 0)
            data.pop_back();
        // The bytes A 0 B 0 0 arrive here as A 0 B 0, which gives a Length of 8.
        p.ParameterType = NdisParameterMultiString;
        p.ParameterData.StringData =
            qxndis::StoreString(h, qxndis::Widen(data.data(), data.size()));
        break;
    }
    case REG_BINARY:
        // The length field is a USHORT, so 65535 bytes is the most it can describe.
        if (data.size() > 0xFFFF)
            return;
        h->blobs.push_back(std::move(data));
        p.ParameterType = NdisParameterBinary;
        p.ParameterData.BinaryData.Length = static_cast<USHORT>(h->blobs.back().size());
        p.ParameterData.BinaryData.Buffer = h->blobs.back().data();
        break;
    default:
        return;
    }
    h->parameters.push_back(p);
    *ParameterValue = &h->parameters.back();
    *Status = NDIS_STATUS_SUCCESS;
}

extern "C" void NdisReadNetworkAddress(PNDIS_STATUS Status, PVOID* NetworkAddress,
                                       PUINT NetworkAddressLength,
                                       NDIS_HANDLE ConfigurationHandle) {
    ConfigHandle* h = qxndis::HandleOf(ConfigurationHandle, "NdisReadNetworkAddress");
    *NetworkAddress = nullptr;
    *NetworkAddressLength = 0;
    *Status = NDIS_STATUS_FAILURE;
    DWORD type = 0;
    std::vector<uint8_t> data;
    if (qxkernel::ShouldFail(qxndis::FAULT_REGISTRY) ||
        !qxndis::ReadValue(h->key, "NetworkAddress", &type, &data) || type != REG_SZ)
        return;
    std::vector<uint8_t> text = qxndis::TextOf(data);
    // Two digits make a byte, so an odd count is refused, as is empty text.
    if (text.empty() || text.size() % 2 != 0 || text.size() / 2 > qxndis::MAX_NETWORK_ADDRESS)
        return;
    std::vector<uint8_t> address;
    for (size_t i = 0; i < text.size(); i += 2) {
        int high = HexDigitValue(static_cast<char>(text[i]));
        int low = HexDigitValue(static_cast<char>(text[i + 1]));
        if (high < 0 || high > 15 || low < 0 || low > 15)
            return;
        // The digits "1A" give 1 << 4 | 10 = 0x1A. A bad digit anywhere returns with the outputs
        // still null and zero.
        address.push_back(static_cast<uint8_t>(high << 4 | low));
    }
    h->blobs.push_back(std::move(address));
    *NetworkAddress = h->blobs.back().data();
    *NetworkAddressLength = static_cast<UINT>(h->blobs.back().size());
    *Status = NDIS_STATUS_SUCCESS;
}

extern "C" void NdisCloseConfiguration(NDIS_HANDLE ConfigurationHandle) {
    ConfigHandle* h = qxndis::HandleOf(ConfigurationHandle, "NdisCloseConfiguration");
    {
        // Leaving the set comes before the delete, so CloseConfigurations cannot pick up the same
        // handle and free it twice.
        std::lock_guard<std::mutex> guard(h->adapter->mu);
        h->adapter->openConfigs.erase(h);
    }
    RegCloseKey(h->key);
    delete h;
}
