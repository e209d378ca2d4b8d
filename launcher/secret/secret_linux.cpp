// Linux: the Secret Service (gnome-keyring, KWallet, KeePassXC...) through
// libsecret, reached on the D-Bus session bus.
#include <gio/gio.h>
#include <libsecret/secret.h>
#include <sys/stat.h>

#include <filesystem>
#include <memory>
#include <stdexcept>

#include "common/path_text.h"
#include "log/log.h"
#include "platform/environment.h"
#include "secret/secret.h"
#include "secret/secret_internal.h"

namespace novrel::secret {

namespace {

struct GErrorFree {
    void operator()(GError* e) const { g_error_free(e); }
};
using ErrorPtr = std::unique_ptr<GError, GErrorFree>;

struct HashUnref {
    void operator()(GHashTable* t) const { g_hash_table_unref(t); }
};
struct VariantUnref {
    void operator()(GVariant* v) const { g_variant_unref(v); }
};
struct ObjectUnref {
    void operator()(gpointer o) const { g_object_unref(o); }
};

const SecretSchema* schema() {
    static const SecretSchema s = [] {
        SecretSchema v{};
        v.name = "org.novrel.Launcher.Token";
        v.flags = SECRET_SCHEMA_NONE;
        v.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
        v.attributes[1] = {"account", SECRET_SCHEMA_ATTRIBUTE_STRING};
        return v;
    }();
    return &s;
}

// Borrowed pointers: the table lives only for the call that uses it.
std::unique_ptr<GHashTable, HashUnref> attributes(const std::string& service, const std::string& account) {
    std::unique_ptr<GHashTable, HashUnref> t(g_hash_table_new(g_str_hash, g_str_equal));
    g_hash_table_insert(t.get(), const_cast<char*>("service"), const_cast<char*>(service.c_str()));
    g_hash_table_insert(t.get(), const_cast<char*>("account"), const_cast<char*>(account.c_str()));
    return t;
}

std::runtime_error failure(const ErrorPtr& e) {
    return std::runtime_error(e && e->message ? e->message : "Secret Service : échec");
}

class SecretServiceStore final : public KeyringStore {
public:
    void set(const std::string& service, const std::string& account, const std::string& secret) override {
        auto attrs = attributes(service, account);
        std::string label = "NOVREL Launcher (" + account + ")";
        GError* raw = nullptr;
        gboolean ok = secret_password_storev_sync(schema(), attrs.get(), SECRET_COLLECTION_DEFAULT, label.c_str(),
                                                  secret.c_str(), nullptr, &raw);
        ErrorPtr err(raw);
        if (!ok || err) throw failure(err);
    }

    std::optional<std::string> get(const std::string& service, const std::string& account) override {
        auto attrs = attributes(service, account);
        GError* raw = nullptr;
        gchar* found = secret_password_lookupv_sync(schema(), attrs.get(), nullptr, &raw);
        ErrorPtr err(raw);
        if (err) {
            if (found) secret_password_free(found);
            throw failure(err);
        }
        if (!found) return std::nullopt;
        std::string value(found);
        secret_password_free(found);  // wipes the copy libsecret held
        return value;
    }
};

// Without an address GLib would try to autolaunch a bus (dbus-launch, X11):
// slow, and pointless for a desktop session that has none.
bool session_bus_known() {
    const auto address = getenv_text("DBUS_SESSION_BUS_ADDRESS");
    if (address && !address->empty()) return true;
    const auto runtime = getenv_text("XDG_RUNTIME_DIR");
    if (!runtime || runtime->empty()) return false;
    struct stat st {};
    const std::filesystem::path socket = path_from_text(*runtime) / "bus";
    return ::stat(socket.c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

// Long enough for the bus to start gnome-keyring on demand, short enough that
// a broken service never freezes a save.
constexpr int PING_TIMEOUT_MS = 5000;

}  // namespace

std::shared_ptr<KeyringStore> _keyring() {
    static const log::Logger logger("novrel.secret");
    if (!session_bus_known()) return nullptr;
    GError* raw = nullptr;
    std::unique_ptr<GDBusConnection, ObjectUnref> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &raw));
    ErrorPtr err(raw);
    if (!bus) {
        logger.debug("Bus de session D-Bus injoignable (%s)", std::string(err ? err->message : "?"));
        return nullptr;
    }
    // GLib's shared connection would otherwise end the process when the bus goes away.
    g_dbus_connection_set_exit_on_close(bus.get(), FALSE);
    // The service answers (or is started by the bus) before we rely on it.
    std::unique_ptr<GVariant, VariantUnref> reply(g_dbus_connection_call_sync(
        bus.get(), "org.freedesktop.secrets", "/org/freedesktop/secrets", "org.freedesktop.DBus.Peer", "Ping", nullptr,
        nullptr, G_DBUS_CALL_FLAGS_NONE, PING_TIMEOUT_MS, nullptr, &raw));
    err.reset(raw);
    if (!reply) {
        logger.debug("Secret Service absent (%s)", std::string(err ? err->message : "?"));
        return nullptr;
    }
    // libsecret takes the same shared connection; were it let go here, GLib
    // would make a new one that ends the process when the bus goes away.
    static GDBusConnection* const kept = G_DBUS_CONNECTION(g_object_ref(bus.get()));
    (void)kept;
    return std::make_shared<SecretServiceStore>();
}

}  // namespace novrel::secret
