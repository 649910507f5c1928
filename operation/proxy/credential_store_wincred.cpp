// The saved proxy credentials in the Windows Credential Manager: one generic
// credential of the user, kept on this machine (not roaming), whose secret
// is the credentials' bytes.  The comment names the proxy they were saved
// for; entries written before that hold the bare comment.

#include <windows.h>

#include <string>

#include "operation/proxy/saved_credentials.h"
// After windows.h, which it needs.
#include <wincred.h>

namespace credentialstore {
namespace {

constexpr const wchar_t* kTarget = L"netfetch64/proxy-credentials";
constexpr const wchar_t* kUser = L"proxy-credentials";
constexpr std::wstring_view kCommentBefore = L"netfetch saved proxy credentials for ";

bool remove() {
    return CredDeleteW(kTarget, CRED_TYPE_GENERIC, 0) || GetLastError() == ERROR_NOT_FOUND;
}

// The proxy named in the entry's comment; empty when it names none.
std::string recordedProxy(const wchar_t* comment) {
    const std::wstring_view text = comment ? comment : L"";
    if (text.substr(0, kCommentBefore.size()) != kCommentBefore) return {};
    std::string proxy;
    for (wchar_t c : text.substr(kCommentBefore.size())) {
        if (c > 0x7f) return {};  // a proxy identity is plain ASCII
        proxy.push_back(static_cast<char>(c));
    }
    return proxy;
}

std::wstring commentFor(std::string_view proxy) {
    std::wstring comment(kCommentBefore);
    for (char c : proxy) comment.push_back(static_cast<unsigned char>(c));
    return comment;
}

}  // namespace

ReadResult read(std::string& text, std::string& proxy) {
    text.clear();
    proxy.clear();
    CREDENTIALW* credential = nullptr;
    if (!CredReadW(kTarget, CRED_TYPE_GENERIC, 0, &credential))
        return GetLastError() == ERROR_NOT_FOUND ? Missing : Unreachable;
    ReadResult result = credential->CredentialBlobSize ? Found : Missing;
    try {
        text.assign(reinterpret_cast<const char*>(credential->CredentialBlob),
                    credential->CredentialBlobSize);
        proxy = recordedProxy(credential->Comment);
    } catch (...) {
        text.clear();
        proxy.clear();
        result = Unreachable;
    }
    SecureZeroMemory(credential->CredentialBlob, credential->CredentialBlobSize);
    CredFree(credential);
    return result;
}

// A text longer than the store takes (2560 bytes) is refused, not cut.
bool save(std::string_view text, std::string_view proxy) {
    if (text.empty()) return remove();
    if (text.size() > CRED_MAX_CREDENTIAL_BLOB_SIZE) return false;
    std::wstring comment = commentFor(proxy);
    CREDENTIALW credential{};
    credential.Type = CRED_TYPE_GENERIC;
    credential.TargetName = const_cast<wchar_t*>(kTarget);
    credential.UserName = const_cast<wchar_t*>(kUser);
    credential.Comment = comment.data();
    credential.Persist = CRED_PERSIST_LOCAL_MACHINE;
    credential.CredentialBlobSize = DWORD(text.size());
    credential.CredentialBlob = reinterpret_cast<BYTE*>(const_cast<char*>(text.data()));
    return CredWriteW(&credential, 0);
}

}  // namespace credentialstore
