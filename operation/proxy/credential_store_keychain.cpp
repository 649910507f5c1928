// The saved proxy credentials in the macOS Keychain: one generic password
// item with service "netfetch64" and a fixed account name, whose comment
// names the proxy the credentials were saved for (items written before that
// have no comment).

#include "operation/proxy/saved_credentials.h"

#include <memory>
#include <string>
#include <type_traits>

#include <CoreFoundation/CoreFoundation.h>
#include <Security/Security.h>

namespace credentialstore {
namespace {

// Service and account together are the item's identity: changing either makes read, update and
// delete miss an item that is already saved. The label is only written when the item is first
// added.
constexpr const char* kService = "netfetch64";
constexpr const char* kAccount = "proxy-credentials";
constexpr const char* kLabel = "netfetch saved proxy credentials";

struct CFReleaser {
    void operator()(CFTypeRef ref) const {
        if (ref) CFRelease(ref);
    }
};
// Core Foundation refs are pointer typedefs, so the pointee type is what unique_ptr needs. Wrap
// only refs obtained from a Create or Copy function; one from a Get function is borrowed and would
// be released once too often.
template <class Ref>
using CFPtr = std::unique_ptr<std::remove_pointer_t<Ref>, CFReleaser>;

CFPtr<CFStringRef> cfString(const char* text) {
    return CFPtr<CFStringRef>(
        CFStringCreateWithCString(kCFAllocatorDefault, text, kCFStringEncodingUTF8));
}

// The attributes that name this plug-in's item; null when memory ran out.
CFPtr<CFMutableDictionaryRef> itemQuery() {
    CFPtr<CFMutableDictionaryRef> query(CFDictionaryCreateMutable(
        kCFAllocatorDefault, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks));
    CFPtr<CFStringRef> service = cfString(kService);
    CFPtr<CFStringRef> account = cfString(kAccount);
    if (!query || !service || !account) return nullptr;
    // The dictionary retains its values through the type callbacks, so `service` and `account` may
    // be released on return.
    CFDictionarySetValue(query.get(), kSecClass, kSecClassGenericPassword);
    CFDictionarySetValue(query.get(), kSecAttrService, service.get());
    CFDictionarySetValue(query.get(), kSecAttrAccount, account.get());
    return query;
}

bool removeItem(CFDictionaryRef query) {
    OSStatus status = SecItemDelete(query);
    // An item that is already gone counts as removed, so clearing twice succeeds.
    return status == errSecSuccess || status == errSecItemNotFound;
}

// Tries an update first and adds the item only when there is none. The add path extends `query`
// itself, so the caller must not reuse it as a search afterwards.
bool storeItem(CFMutableDictionaryRef query, std::string_view text, std::string_view proxy) {
    CFPtr<CFDataRef> data(CFDataCreate(kCFAllocatorDefault,
                                       reinterpret_cast<const UInt8*>(text.data()),
                                       static_cast<CFIndex>(text.size())));
    CFPtr<CFMutableDictionaryRef> changes(CFDictionaryCreateMutable(
        kCFAllocatorDefault, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks));
    CFPtr<CFStringRef> label = cfString(kLabel);
    // A string_view need not end in NUL, hence the copy. Text that is not valid UTF-8 gives null
    // here, and the save fails before the Keychain is touched.
    CFPtr<CFStringRef> comment = cfString(std::string(proxy).c_str());
    if (!data || !changes || !label || !comment) return false;
    CFDictionarySetValue(changes.get(), kSecValueData, data.get());
    CFDictionarySetValue(changes.get(), kSecAttrComment, comment.get());

    OSStatus status = SecItemUpdate(query, changes.get());
    if (status == errSecSuccess) return true;
    if (status != errSecItemNotFound) return false;

    CFDictionarySetValue(query, kSecValueData, data.get());
    CFDictionarySetValue(query, kSecAttrLabel, label.get());
    CFDictionarySetValue(query, kSecAttrComment, comment.get());
    CFDictionarySetValue(query, kSecAttrAccessible, kSecAttrAccessibleWhenUnlocked);
    return SecItemAdd(query, nullptr) == errSecSuccess;
}

// The item's comment as UTF-8; empty when it has none.
std::string commentOf(CFDictionaryRef item) {
    // Borrowed from `item`, so it is not wrapped in CFPtr.
    const void* value = CFDictionaryGetValue(item, kSecAttrComment);
    if (!value || CFGetTypeID(value) != CFStringGetTypeID()) return {};
    // Room for 1023 bytes and the NUL; a longer comment fails the conversion and reads as empty.
    char buffer[1024];
    if (!CFStringGetCString(static_cast<CFStringRef>(value), buffer, sizeof buffer,
                            kCFStringEncodingUTF8))
        return {};
    return buffer;
}

}  // namespace

ReadResult read(std::string& text, std::string& proxy) {
    text.clear();
    proxy.clear();
    CFPtr<CFMutableDictionaryRef> query = itemQuery();
    if (!query) return Unreachable;
    // Asking for data and attributes together makes the result a dictionary holding both the
    // secret and the comment.
    CFDictionarySetValue(query.get(), kSecReturnData, kCFBooleanTrue);
    CFDictionarySetValue(query.get(), kSecReturnAttributes, kCFBooleanTrue);
    CFDictionarySetValue(query.get(), kSecMatchLimit, kSecMatchLimitOne);

    CFTypeRef found = nullptr;
    OSStatus status = SecItemCopyMatching(query.get(), &found);
    // Owned from here, before the status is examined, so every return below releases it.
    CFPtr<CFTypeRef> result(found);
    if (status == errSecItemNotFound) return Missing;
    if (status != errSecSuccess || !result || CFGetTypeID(result.get()) != CFDictionaryGetTypeID())
        return Unreachable;
    auto item = static_cast<CFDictionaryRef>(result.get());
    const void* value = CFDictionaryGetValue(item, kSecValueData);
    if (!value || CFGetTypeID(value) != CFDataGetTypeID()) return Missing;
    auto data = static_cast<CFDataRef>(value);
    CFIndex length = CFDataGetLength(data);
    // An empty secret counts as none saved, and `proxy` is still empty at this point.
    if (length <= 0) return Missing;
    text.assign(reinterpret_cast<const char*>(CFDataGetBytePtr(data)), static_cast<size_t>(length));
    proxy = commentOf(item);
    return Found;
}

bool save(std::string_view text, std::string_view proxy) {
    CFPtr<CFMutableDictionaryRef> query = itemQuery();
    if (!query) return false;
    // With an empty `text` the `proxy` argument plays no part.
    return text.empty() ? removeItem(query.get()) : storeItem(query.get(), text, proxy);
}

}  // namespace credentialstore
