// The saved proxy credentials in the Windows Credential Manager: one generic
// credential of the user, kept on this machine (not roaming), whose secret
// is the credentials' bytes.
#ifdef _WIN32

#include <windows.h>

#include "operation/credential_store.h"
// After windows.h, which it needs.
#include <wincred.h>

namespace credentialstore {
namespace {

constexpr const wchar_t* kTarget = L"netfetch64/proxy-credentials";
constexpr const wchar_t* kUser = L"proxy-credentials";
constexpr const wchar_t* kComment = L"netfetch saved proxy credentials";

bool remove() {
    return CredDeleteW(kTarget, CRED_TYPE_GENERIC, 0) || GetLastError() == ERROR_NOT_FOUND;
}

}  // namespace

ReadResult read(std::string& text) {
    text.clear();
    CREDENTIALW* credential = nullptr;
    if (!CredReadW(kTarget, CRED_TYPE_GENERIC, 0, &credential))
        return GetLastError() == ERROR_NOT_FOUND ? Missing : Unreachable;
    ReadResult result = credential->CredentialBlobSize ? Found : Missing;
    try {
        text.assign(reinterpret_cast<const char*>(credential->CredentialBlob),
                    credential->CredentialBlobSize);
    } catch (...) {
        text.clear();
        result = Unreachable;
    }
    SecureZeroMemory(credential->CredentialBlob, credential->CredentialBlobSize);
    CredFree(credential);
    return result;
}

// A text longer than the store takes (2560 bytes) is refused, not cut.
bool save(std::string_view text) {
    if (text.empty()) return remove();
    if (text.size() > CRED_MAX_CREDENTIAL_BLOB_SIZE) return false;
    CREDENTIALW credential{};
    credential.Type = CRED_TYPE_GENERIC;
    credential.TargetName = const_cast<wchar_t*>(kTarget);
    credential.UserName = const_cast<wchar_t*>(kUser);
    credential.Comment = const_cast<wchar_t*>(kComment);
    credential.Persist = CRED_PERSIST_LOCAL_MACHINE;
    credential.CredentialBlobSize = DWORD(text.size());
    credential.CredentialBlob = reinterpret_cast<BYTE*>(const_cast<char*>(text.data()));
    return CredWriteW(&credential, 0);
}

}  // namespace credentialstore

#endif  // _WIN32
