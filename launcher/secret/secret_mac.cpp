// macOS: the login keychain, as generic passwords (service, account).
#include <CoreFoundation/CoreFoundation.h>
#include <Security/Security.h>

#include <memory>
#include <stdexcept>
#include <type_traits>

#include "common/text.h"
#include "secret/secret.h"
#include "secret/secret_internal.h"

namespace novrel::secret {

namespace {

// Skips null because CFRelease must never be given null, and a failed create call leaves the owned
// pointer null.
struct CFReleaser {
    void operator()(CFTypeRef r) const {
        if (r) ::CFRelease(r);
    }
};
// T is a CF reference type such as CFStringRef; stripping its pointer lets unique_ptr hold that
// reference and release it exactly once through CFReleaser.
template <class T>
using CF = std::unique_ptr<std::remove_pointer_t<T>, CFReleaser>;

// Decodes the bytes as UTF-8 with an explicit length, so embedded zero bytes are kept; bytes that
// are not valid UTF-8 give a null result.
CF<CFStringRef> cf_string(const std::string& s) {
    return CF<CFStringRef>(::CFStringCreateWithBytes(nullptr, reinterpret_cast<const UInt8*>(s.data()),
                                                     static_cast<CFIndex>(s.size()), kCFStringEncodingUTF8, false));
}

CF<CFDataRef> cf_data(const std::string& s) {
    return CF<CFDataRef>(
        ::CFDataCreate(nullptr, reinterpret_cast<const UInt8*>(s.data()), static_cast<CFIndex>(s.size())));
}

// Names one generic password by service and account. set and get both start from it so they
// address the same item, and the type callbacks retain the strings it holds.
CF<CFMutableDictionaryRef> query(CFStringRef service, CFStringRef account) {
    CF<CFMutableDictionaryRef> q(
        ::CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks));
    ::CFDictionarySetValue(q.get(), kSecClass, kSecClassGenericPassword);
    ::CFDictionarySetValue(q.get(), kSecAttrService, service);
    ::CFDictionarySetValue(q.get(), kSecAttrAccount, account);
    return q;
}

std::runtime_error failure(OSStatus status) {
    return std::runtime_error(format("Trousseau macOS : erreur %d", static_cast<int>(status)));
}

class KeychainStore final : public KeyringStore {
public:
    void set(const std::string& service, const std::string& account, const std::string& secret) override {
        auto svc = cf_string(service);
        auto acct = cf_string(account);
        auto data = cf_data(secret);
        auto q = query(svc.get(), acct.get());
        // Never show a keychain dialog; a refusal becomes an error instead.
        ::CFDictionarySetValue(q.get(), kSecUseAuthenticationUI, kSecUseAuthenticationUIFail);
        // The data goes into a copy so that q stays a pure match query, reused below to find the
        // existing item for SecItemUpdate.
        CF<CFMutableDictionaryRef> add(::CFDictionaryCreateMutableCopy(nullptr, 0, q.get()));
        ::CFDictionarySetValue(add.get(), kSecValueData, data.get());
        OSStatus status = ::SecItemAdd(add.get(), nullptr);
        // An item already kept for this service and account has only its data replaced, so a later
        // save overwrites the earlier token.
        if (status == errSecDuplicateItem) {
            CF<CFMutableDictionaryRef> change(::CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
                                                                          &kCFTypeDictionaryValueCallBacks));
            ::CFDictionarySetValue(change.get(), kSecValueData, data.get());
            status = ::SecItemUpdate(q.get(), change.get());
        }
        // A failed add or update throws with the status number.
        if (status != errSecSuccess) throw failure(status);
    }

    std::optional<std::string> get(const std::string& service, const std::string& account) override {
        auto svc = cf_string(service);
        auto acct = cf_string(account);
        auto q = query(svc.get(), acct.get());
        ::CFDictionarySetValue(q.get(), kSecReturnData, kCFBooleanTrue);
        ::CFDictionarySetValue(q.get(), kSecMatchLimit, kSecMatchLimitOne);
        ::CFDictionarySetValue(q.get(), kSecUseAuthenticationUI, kSecUseAuthenticationUIFail);
        CFTypeRef raw = nullptr;
        OSStatus status = ::SecItemCopyMatching(q.get(), &raw);
        // Owned before the status checks, so whatever the call returned is released on every path.
        CF<CFTypeRef> result(raw);
        // No item is not an error: the caller sees no token.
        if (status == errSecItemNotFound) return std::nullopt;
        if (status != errSecSuccess) throw failure(status);
        // A result that is not data reads as no token rather than being cast.
        if (!result || ::CFGetTypeID(result.get()) != ::CFDataGetTypeID()) return std::nullopt;
        auto bytes = static_cast<CFDataRef>(result.get());
        return std::string(reinterpret_cast<const char*>(::CFDataGetBytePtr(bytes)),
                           static_cast<size_t>(::CFDataGetLength(bytes)));
    }
};

}  // namespace

// The keychain is part of every macOS session.
std::shared_ptr<KeyringStore> _keyring() { return std::make_shared<KeychainStore>(); }

}  // namespace novrel::secret
