// A local HTTPS update server for tests: a certificate for 127.0.0.1 made
// here and written as the trusted servers' file, an Ed25519 key made here
// that signs the manifests it serves, and routes the test fills in.
#pragma once

#include <httplib.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "fakes/files.h"

namespace testing_update {

inline std::string Base64(const std::vector<uint8_t>& data) {
  std::string out(4 * ((data.size() + 2) / 3) + 1, '\0');
  const int n =
      EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), data.data(), static_cast<int>(data.size()));
  out.resize(static_cast<size_t>(n));
  return out;
}

inline std::string Sha256Hex(const std::string& data) {
  unsigned char md[32];
  unsigned len = 0;
  EVP_Digest(data.data(), data.size(), md, &len, EVP_sha256(), nullptr);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  for (unsigned i = 0; i < len; ++i) {
    hex += kHex[md[i] >> 4];
    hex += kHex[md[i] & 15];
  }
  return hex;
}

// An Ed25519 key pair made for one test.
class SigningKey {
 public:
  SigningKey() : key_(nullptr, EVP_PKEY_free) {
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr);
    EVP_PKEY* k = nullptr;
    if (ctx != nullptr && EVP_PKEY_keygen_init(ctx) == 1) EVP_PKEY_keygen(ctx, &k);
    EVP_PKEY_CTX_free(ctx);
    key_.reset(k);
  }
  std::vector<uint8_t> Public() const {
    std::vector<uint8_t> pub(32);
    size_t len = pub.size();
    EVP_PKEY_get_raw_public_key(key_.get(), pub.data(), &len);
    return pub;
  }
  std::vector<uint8_t> Sign(const std::string& message) const {
    std::vector<uint8_t> sig(64);
    size_t len = sig.size();
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, key_.get());
    EVP_DigestSign(ctx, sig.data(), &len, reinterpret_cast<const unsigned char*>(message.data()), message.size());
    EVP_MD_CTX_free(ctx);
    return sig;
  }
  // The envelope of `manifest`, signed with this key.
  std::string Envelope(const std::string& manifest) const {
    return nlohmann::json{{"manifest", manifest}, {"sig", Base64(Sign(manifest))}}.dump();
  }

 private:
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key_;
};

// A self-signed certificate for 127.0.0.1 and localhost, written as
// cert.pem and key.pem into `dir`.
inline bool WriteServerCertificate(const std::filesystem::path& dir) {
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(EVP_EC_gen("P-256"), EVP_PKEY_free);
  std::unique_ptr<X509, decltype(&X509_free)> cert(X509_new(), X509_free);
  if (!key || !cert) return false;
  X509* c = cert.get();
  X509_set_version(c, X509_VERSION_3);
  ASN1_INTEGER_set(X509_get_serialNumber(c), 7);
  X509_NAME* name = X509_get_subject_name(c);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
  X509_set_issuer_name(c, name);
  X509_gmtime_adj(X509_getm_notBefore(c), -3600);
  X509_gmtime_adj(X509_getm_notAfter(c), 24 * 3600);
  X509_set_pubkey(c, key.get());
  X509V3_CTX v3;
  X509V3_set_ctx_nodb(&v3);
  X509V3_set_ctx(&v3, c, c, nullptr, nullptr, 0);
  for (const auto& [nid, value] : std::vector<std::pair<int, const char*>>{
           {NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost"}, {NID_basic_constraints, "critical,CA:TRUE"}}) {
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &v3, nid, value);
    if (ext == nullptr) return false;
    X509_add_ext(c, ext, -1);
    X509_EXTENSION_free(ext);
  }
  if (X509_sign(c, key.get(), EVP_sha256()) <= 0) return false;
  FILE* f = std::fopen((dir / "cert.pem").string().c_str(), "w");
  if (f == nullptr) return false;
  PEM_write_X509(f, c);
  std::fclose(f);
  f = std::fopen((dir / "key.pem").string().c_str(), "w");
  if (f == nullptr) return false;
  PEM_write_PrivateKey(f, key.get(), nullptr, nullptr, 0, nullptr, nullptr);
  std::fclose(f);
  return true;
}

// The server: answers every path from a table the test fills (status,
// body, headers), on 127.0.0.1 at a port the system picks.
class UpdateServer {
 public:
  struct Answer {
    int status = 200;
    std::string body;
    std::map<std::string, std::string> headers;
    // The Content-Length sent; -1: the body's size. A larger one makes the
    // server end the connection early (a truncated download).
    int64_t length = -1;
  };

  UpdateServer() : dir_("kp-updsrv-") {
    ok_ = WriteServerCertificate(dir_.Path());
    if (!ok_) return;
    srv_ = std::make_unique<httplib::SSLServer>((dir_.Path() / "cert.pem").string().c_str(),
                                                (dir_.Path() / "key.pem").string().c_str());
    srv_->Get(".*", [this](const httplib::Request& req, httplib::Response& res) { serve(req, res); });
    port_ = srv_->bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { srv_->listen_after_bind(); });
    // A stop before the loop runs would be lost, and the join would hang.
    for (int i = 0; i < 10000 && !srv_->is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~UpdateServer() {
    if (srv_) srv_->stop();
    if (thread_.joinable()) thread_.join();
  }

  bool Ok() const { return ok_ && port_ > 0; }
  std::string Url(const std::string& path) const { return "https://127.0.0.1:" + std::to_string(port_) + path; }
  std::string CaFile() const { return (dir_.Path() / "cert.pem").string(); }
  void Set(const std::string& path, Answer a) {
    std::lock_guard lock(mu_);
    answers_[path] = std::move(a);
  }
  int Hits(const std::string& path) {
    std::lock_guard lock(mu_);
    return hits_[path];
  }
  // The Cache-Control header of the last request for `path`.
  std::string CacheControl(const std::string& path) {
    std::lock_guard lock(mu_);
    return cache_control_[path];
  }

 private:
  void serve(const httplib::Request& req, httplib::Response& res) {
    Answer a;
    {
      std::lock_guard lock(mu_);
      ++hits_[req.path];
      cache_control_[req.path] = req.get_header_value("Cache-Control");
      const auto it = answers_.find(req.path);
      if (it == answers_.end()) {
        res.status = 404;
        return;
      }
      a = it->second;
    }
    res.status = a.status;
    for (const auto& [k, v] : a.headers) res.set_header(k, v);
    if (a.length < 0 || a.length == static_cast<int64_t>(a.body.size())) {
      res.set_content(a.body, "application/octet-stream");
      return;
    }
    // Declares more than it sends, then ends the connection.
    auto body = std::make_shared<std::string>(a.body);
    res.set_content_provider(static_cast<size_t>(a.length), "application/octet-stream",
                             [body](size_t offset, size_t, httplib::DataSink& sink) {
                               if (offset < body->size()) {
                                 sink.write(body->data() + offset, body->size() - offset);
                                 return true;
                               }
                               return false;
                             });
  }

  testing_files::TempDir dir_;
  bool ok_ = false;
  int port_ = -1;
  std::unique_ptr<httplib::SSLServer> srv_;
  std::thread thread_;
  std::mutex mu_;
  std::map<std::string, Answer> answers_;
  std::map<std::string, int> hits_;
  std::map<std::string, std::string> cache_control_;
};

}  // namespace testing_update
