// The password store on Linux: the Secret Service (gnome-keyring, KWallet) through libsecret,
// items with the attributes "service" and "account".
#include "platform/secrets.h"

#include <libsecret/secret.h>

#include <memory>

namespace tvx::platform {
namespace {

// The entry with the null name ends the attribute list. The schema is static, so the returned
// pointer stays valid for the whole run.
const SecretSchema* schema() {
  // Matched by attributes alone, so items written by other tools with the same two attributes count too.
  static const SecretSchema s = {"com.tavrix.Desktop",
                                 SECRET_SCHEMA_DONT_MATCH_NAME,
                                 {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                  {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                  {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
                                 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &s;
}

// Takes ownership of err and frees it, so the caller must not use it afterwards. With a null err
// the text is just `what`.
Error failed(const std::string& what, GError* err) {
  std::string text = what + (err && err->message ? std::string(": ") + err->message : std::string());
  if (err) g_error_free(err);
  return Error(text);
}

// Lets unique_ptr give back the reference that secret_service_get_sync hands to its caller.
struct Unref {
  void operator()(gpointer p) const { g_object_unref(p); }
};
using ServicePtr = std::unique_ptr<SecretService, Unref>;

Result<ServicePtr> service() {
  GError* err = nullptr;
  SecretService* s = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &err);
  if (!s) return failed("the Secret Service cannot be reached", err);
  return ServicePtr(s);
}

// Every item of the service, locked ones included, so a locked store is seen as locked.
Result<GList*> items(SecretService* svc, const std::string& name) {
  // Only the service name is given, so items of every account under that name match.
  GHashTable* attrs = secret_attributes_build(schema(), "service", name.c_str(), nullptr);
  GError* err = nullptr;
  GList* found = secret_service_search_sync(svc, schema(), attrs, SECRET_SEARCH_ALL, nullptr, &err);
  g_hash_table_unref(attrs);
  // A null list is a valid empty result, so err alone tells a failure. On success the caller owns
  // the list and a reference to each item.
  if (err) return failed("the Secret Service cannot search", err);
  return found;
}

const char* lockedText = "the keyring that holds the Windows passwords is locked";

}  // namespace

// Goes through all matches, and the last one with both a secret and an account wins. A secret that
// was found outranks a locked item, and a locked item outranks a read error. No match at all is an
// empty optional, not an error.
Result<std::optional<StoredSecret>> findSecret(const std::string& name) {
  auto svc = service();
  if (!svc) return svc.error();
  auto found = items(svc->get(), name);
  if (!found) return found.error();
  std::optional<StoredSecret> out;
  bool locked = false;
  std::optional<Error> problem;
  for (GList* l = *found; l; l = l->next) {
    auto* item = static_cast<SecretItem*>(l->data);
    // Skipped rather than returned at once, since another match may be unlocked and still answer.
    if (secret_item_get_locked(item)) {
      locked = true;
      continue;
    }
    GError* err = nullptr;
    // The search did not ask for secrets to be loaded, so each one is fetched here; without this
    // secret_item_get_secret would have nothing to give.
    if (!secret_item_load_secret_sync(item, nullptr, &err)) {
      problem = failed("the Secret Service cannot read a password", err);
      continue;
    }
    SecretValue* value = secret_item_get_secret(item);
    GHashTable* attrs = secret_item_get_attributes(item);
    const char* account = attrs ? static_cast<const char*>(g_hash_table_lookup(attrs, "account")) : nullptr;
    gsize length = 0;
    const char* secret = value ? secret_value_get(value, &length) : nullptr;
    // The length is passed on so that a secret holding NUL bytes is not cut short.
    if (secret && account) out = StoredSecret{account, std::string(secret, length)};
    // Both getters return references of their own, so they are dropped here after the texts have
    // been copied.
    if (value) secret_value_unref(value);
    if (attrs) g_hash_table_unref(attrs);
  }
  g_list_free_full(*found, g_object_unref);
  if (out) return out;
  if (locked) return Error(lockedText);
  if (problem) return *problem;
  return std::optional<StoredSecret>{};
}

// Goes on after a locked item or a failed delete, so some items may be gone even when an error
// comes back. The last problem is the one reported, and having nothing to delete is a success.
Status deleteSecret(const std::string& name) {
  auto svc = service();
  if (!svc) return svc.error();
  auto found = items(svc->get(), name);
  if (!found) return found.error();
  std::optional<Error> problem;
  for (GList* l = *found; l; l = l->next) {
    auto* item = static_cast<SecretItem*>(l->data);
    if (secret_item_get_locked(item)) {
      problem = Error(lockedText);
      continue;
    }
    GError* err = nullptr;
    if (!secret_item_delete_sync(item, nullptr, &err)) problem = failed("the Secret Service cannot delete", err);
  }
  g_list_free_full(*found, g_object_unref);
  if (problem) return *problem;
  return {};
}

// Replaces whatever is stored under the name. The lock check comes before the delete, so a locked
// default keyring leaves the old items untouched.
Status saveSecret(const std::string& name, const std::string& account, const std::string& password) {
  auto svc = service();
  if (!svc) return svc.error();
  GError* err = nullptr;
  // Writing to a locked collection would ask for its password in a prompt nobody may answer.
  SecretCollection* coll =
      secret_collection_for_alias_sync(svc->get(), SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &err);
  if (!coll) return failed("the Secret Service has no default keyring", err);
  bool locked = secret_collection_get_locked(coll);
  g_object_unref(coll);
  if (locked) return Error(lockedText);
  // Storing replaces only an item with the same service and account. Without this delete, saving
  // "bob" after "alice" would leave both, and findSecret could return the old one.
  if (auto st = deleteSecret(name); !st.ok()) return st;
  SecretValue* value = secret_value_new(password.data(), static_cast<gssize>(password.size()), "text/plain");
  GHashTable* attrs = secret_attributes_build(schema(), "service", name.c_str(), "account", account.c_str(), nullptr);
  std::string label = "Windows password: " + name;
  gboolean ok = secret_service_store_sync(svc->get(), schema(), attrs, SECRET_COLLECTION_DEFAULT, label.c_str(), value,
                                          nullptr, &err);
  g_hash_table_unref(attrs);
  secret_value_unref(value);
  if (!ok) return failed("the Secret Service cannot store the password", err);
  return {};
}

}  // namespace tvx::platform
