// The saved proxy credentials in the macOS Keychain: one generic password
// item with service "netfetch64" and a fixed account name.
#ifdef __APPLE__

#include "operation/credential_store.h"

#include <memory>
#include <type_traits>

#include <CoreFoundation/CoreFoundation.h>
#include <Security/Security.h>

namespace credentialstore {
namespace {

constexpr const char* kService = "netfetch64";
constexpr const char* kAccount = "proxy-credentials";
constexpr const char* kLabel = "netfetch saved proxy credentials";

struct CFReleaser {
    void operator()(CFTypeRef ref) const {
        if (ref) CFRelease(ref);
    }
};
// The Ref types are pointers themselves, so the pointee is taken: CFPtr<CFDataRef> hands back a
// CFDataRef from get(). It owns one reference, so it may wrap only what a Create or Copy function
// returned.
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
    CFDictionarySetValue(query.get(), kSecClass, kSecClassGenericPassword);
    // The dictionary's callbacks retain what is stored, so service and account may be released on
    // return.
    CFDictionarySetValue(query.get(), kSecAttrService, service.get());
    CFDictionarySetValue(query.get(), kSecAttrAccount, account.get());
    return query;
}

// An item that is already absent counts as removed, so clearing twice succeeds.
bool removeItem(CFDictionaryRef query) {
    OSStatus status = SecItemDelete(query);
    return status == errSecSuccess || status == errSecItemNotFound;
}

// Tries an update first and adds only when there is no item, because SecItemAdd refuses a
// duplicate. The add path writes into query, so the caller can't use it as a search afterwards.
bool storeItem(CFMutableDictionaryRef query, std::string_view text) {
    CFPtr<CFDataRef> data(CFDataCreate(kCFAllocatorDefault,
                                       reinterpret_cast<const UInt8*>(text.data()),
                                       static_cast<CFIndex>(text.size())));
    CFPtr<CFMutableDictionaryRef> changes(CFDictionaryCreateMutable(
        kCFAllocatorDefault, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks));
    CFPtr<CFStringRef> label = cfString(kLabel);
    if (!data || !changes || !label) return false;
    // An update carries the secret alone; the label and accessibility are set only when the item
    // is added.
    CFDictionarySetValue(changes.get(), kSecValueData, data.get());

    OSStatus status = SecItemUpdate(query, changes.get());
    if (status == errSecSuccess) return true;
    if (status != errSecItemNotFound) return false;

    // The class, service and account that served as the search now become the new item's own
    // attributes.
    CFDictionarySetValue(query, kSecValueData, data.get());
    CFDictionarySetValue(query, kSecAttrLabel, label.get());
    CFDictionarySetValue(query, kSecAttrAccessible, kSecAttrAccessibleWhenUnlocked);
    return SecItemAdd(query, nullptr) == errSecSuccess;
}

}  // namespace

ReadResult read(std::string& text) {
    text.clear();
    CFPtr<CFMutableDictionaryRef> query = itemQuery();
    if (!query) return Unreachable;
    // Asks for the secret's bytes; with the limit of one, the result is a single CFData, not an
    // array.
    CFDictionarySetValue(query.get(), kSecReturnData, kCFBooleanTrue);
    CFDictionarySetValue(query.get(), kSecMatchLimit, kSecMatchLimitOne);

    CFTypeRef found = nullptr;
    OSStatus status = SecItemCopyMatching(query.get(), &found);
    // The copied result is owned here, before the status is looked at, so every return below
    // releases it.
    CFPtr<CFTypeRef> result(found);
    if (status == errSecItemNotFound) return Missing;
    // The type is checked before the cast below, which checks nothing itself.
    if (status != errSecSuccess || !result || CFGetTypeID(result.get()) != CFDataGetTypeID())
        return Unreachable;
    auto data = static_cast<CFDataRef>(result.get());
    CFIndex length = CFDataGetLength(data);
    // An empty secret reads as none saved, matching save(), where an empty text removes the item.
    if (length <= 0) return Missing;
    text.assign(reinterpret_cast<const char*>(CFDataGetBytePtr(data)), static_cast<size_t>(length));
    return Found;
}

bool save(std::string_view text) {
    CFPtr<CFMutableDictionaryRef> query = itemQuery();
    if (!query) return false;
    return text.empty() ? removeItem(query.get()) : storeItem(query.get(), text);
}

}  // namespace credentialstore

#endif  // __APPLE__
