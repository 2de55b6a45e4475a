/*
 * A single worker thread takes loopback connections one at a time: it reads one request, asks the
 * test's handler for the raw response text, writes that back and closes. The handler runs on that
 * worker thread, so a slow one holds up later connections. Requests and the connection count are
 * shared with the test thread under one mutex, and a condition variable announces new requests.
 * For HTTPS, the server borrows the context of a self-signed identity through a plain pointer, so
 * the identity must outlive the server.
 */
#pragma once
// A scripted HTTP server on 127.0.0.1 for the tests of the gateway and the player. Each
// test starts its own and stops it by letting it go; tests wait for what it saw (a connection,
// a request), never for a fixed time. With a TlsIdentity it speaks HTTPS under a certificate made
// for 127.0.0.1 and localhost, which the client is told to trust through its file.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace zorvane::testing {

// A fresh key and a self-signed certificate, written to `certificate_file` for the client.
class TlsIdentity {
 public:
  explicit TlsIdentity(std::filesystem::path certificate_file)
      : file_(std::move(certificate_file)) {
    key_ = EVP_EC_gen("P-256");
    X509* certificate = X509_new();
    ASN1_INTEGER_set(X509_get_serialNumber(certificate), 1);
    // The offsets are in seconds: valid from an hour ago until a day from now, so a slightly slow
    // client clock still accepts it.
    X509_gmtime_adj(X509_getm_notBefore(certificate), -3600);
    X509_gmtime_adj(X509_getm_notAfter(certificate), 86400);
    X509_set_pubkey(certificate, key_);
    X509_NAME* name = X509_get_subject_name(certificate);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
    // Issuer equal to subject is what makes the certificate self-signed; the client can then use
    // the same file as its trust root.
    X509_set_issuer_name(certificate, name);
    add_extension(certificate, NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost");
    add_extension(certificate, NID_basic_constraints, "critical,CA:TRUE");
    // Signing comes last because the signature covers the names, key, dates and extensions set
    // above; a later change would invalidate it.
    X509_sign(certificate, key_, EVP_sha256());
    if (FILE* out = std::fopen(file_.c_str(), "w")) {
      PEM_write_X509(out, certificate);
      std::fclose(out);
    }
    context_ = SSL_CTX_new(TLS_server_method());
    // The context takes its own references to the certificate and key, which is why the local
    // certificate can be freed right after.
    SSL_CTX_use_certificate(context_, certificate);
    SSL_CTX_use_PrivateKey(context_, key_);
    X509_free(certificate);
  }
  ~TlsIdentity() {
    SSL_CTX_free(context_);
    EVP_PKEY_free(key_);
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ignored;
    std::filesystem::remove(file_, ignored);
  }
  TlsIdentity(const TlsIdentity&) = delete;
  TlsIdentity& operator=(const TlsIdentity&) = delete;

  const std::filesystem::path& certificate_file() const { return file_; }
  SSL_CTX* context() const { return context_; }

 private:
  static void add_extension(X509* certificate, int nid, const char* value) {
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, certificate, certificate, nullptr, nullptr, 0);
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
    // The certificate stores a copy, appended at the end because of the -1, so the extension made
    // here must still be freed.
    X509_add_ext(certificate, extension, -1);
    X509_EXTENSION_free(extension);
  }

  std::filesystem::path file_;
  EVP_PKEY* key_ = nullptr;
  SSL_CTX* context_ = nullptr;
};

class FakeHttpServer {
 public:
  struct Request {
    std::string method;
    std::string path;
    std::map<std::string, std::string> headers;  // names in lower case
    std::string body;
  };
  // The whole response text, or nothing to hold the connection open without answering.
  using Handler = std::function<std::optional<std::string>(const Request&)>;

  // On a port the system picks, unless the client was built to call a fixed one.
  explicit FakeHttpServer(Handler handler, const TlsIdentity* tls = nullptr, uint16_t port = 0)
      : handler_(std::move(handler)), tls_(tls) {
    // A client that stops reading (an answer over its cap) must not end the test program.
    ::signal(SIGPIPE, SIG_IGN);
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The connections of a server that ran before on a fixed port may still linger.
    const int reuse = 1;
    ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    listening_ = ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::listen(listen_fd_, 16);
    // With port 0 the system chooses at bind time, so the real number has to be read back before
    // origin() can name it.
    socklen_t length = sizeof address;
    ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    int wake[2];
    if (::pipe2(wake, O_CLOEXEC) == 0) {
      wake_read_ = wake[0];
      wake_write_ = wake[1];
    }
    // Started last, once the socket and wake pipe are in place, since serve() reads those
    // descriptors without a lock.
    thread_ = std::thread([this] { serve(); });
  }

  ~FakeHttpServer() {
    // The byte makes the wake pipe readable, which ends the endless poll in serve(); a request
    // already being handled finishes first.
    if (wake_write_ >= 0) (void)!::write(wake_write_, "x", 1);
    // Joining before the cleanup matters: the worker appends to held_ without the mutex and polls
    // the descriptors closed below.
    thread_.join();
    for (const Connection& held : held_)
      held.close();
    for (int fd : {listen_fd_, wake_read_, wake_write_})
      if (fd >= 0) ::close(fd);
  }

  FakeHttpServer(const FakeHttpServer&) = delete;
  FakeHttpServer& operator=(const FakeHttpServer&) = delete;

  // False when the port was taken.
  bool listening() const { return listening_; }
  uint16_t port() const { return port_; }
  std::string origin(const std::string& host = "127.0.0.1") const {
    return (tls_ ? "https://" : "http://") + host + ":" + std::to_string(port_);
  }

  // The count is the total since the server started, not new arrivals since the call. Returns
  // false if the limit passes first.
  bool wait_for_requests(size_t count, std::chrono::seconds limit = std::chrono::seconds(20)) {
    std::unique_lock<std::mutex> lock(mutex_);
    return seen_.wait_for(lock, limit, [&] { return requests_.size() >= count; });
  }
  // Returns a copy, so the test can inspect it while the worker keeps appending.
  std::vector<Request> requests() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
  }
  // Counts accepted sockets, including those whose TLS handshake failed or that closed before
  // sending full headers, so it can exceed the number of requests.
  size_t connections() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return connections_;
  }

  // For example, status 200 with body "hi" gives "HTTP/1.1 200 X", Content-Length 2, Connection:
  // close, a blank line, then "hi". Extra headers must each end in CRLF, because the blank line
  // follows them directly.
  static std::string response(int status, const std::string& body,
                              const std::string& extra_headers = "") {
    return "HTTP/1.1 " + std::to_string(status) +
           " X\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n" +
           extra_headers + "\r\n" + body;
  }

 private:
  // One accepted connection, through TLS when the server has an identity.
  struct Connection {
    // A plain handle that is copied freely and has no destructor, so close() must be called once
    // per connection, not once per copy.
    int fd = -1;
    SSL* ssl = nullptr;
    ssize_t read(char* out, size_t size) const {
      return ssl ? SSL_read(ssl, out, static_cast<int>(size)) : ::read(fd, out, size);
    }
    ssize_t write(const char* data, size_t size) const {
      return ssl ? SSL_write(ssl, data, static_cast<int>(size)) : ::write(fd, data, size);
    }
    void close() const {
      if (ssl) {
        // The TLS goodbye has to go out while the descriptor is still open; freeing the SSL object
        // does not close that descriptor.
        SSL_shutdown(ssl);
        SSL_free(ssl);
      }
      ::close(fd);
    }
  };

  void serve() {
    for (;;) {
      pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {wake_read_, POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) continue;
      // Checked before the listening socket, so stopping wins over a connection that is still
      // waiting.
      if (fds[1].revents) return;
      if (!(fds[0].revents & POLLIN)) continue;
      const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      {
        // The lock ends with this block because handle() takes the same non-recursive mutex later.
        std::lock_guard<std::mutex> lock(mutex_);
        ++connections_;
      }
      handle(fd);
    }
  }

  // Reads one request; a peer that goes away first is simply dropped.
  std::optional<Request> read_request(const Connection& connection) {
    std::string data;
    char buffer[4096];
    size_t header_end = std::string::npos;
    // Searches all data gathered so far, so a blank line split across two reads is still found.
    while ((header_end = data.find("\r\n\r\n")) == std::string::npos) {
      const ssize_t got = connection.read(buffer, sizeof buffer);
      if (got <= 0) return std::nullopt;
      data.append(buffer, static_cast<size_t>(got));
    }
    Request request;
    const std::string head = data.substr(0, header_end);
    size_t line_end = head.find("\r\n");
    const std::string first = head.substr(0, line_end);
    const size_t space = first.find(' ');
    request.method = first.substr(0, space);
    // For "GET /a?b=1 HTTP/1.1" the spaces are at 3 and 10, so this takes 6 characters from
    // position 4: "/a?b=1".
    request.path = first.substr(space + 1, first.rfind(' ') - space - 1);
    // line_end marks the CRLF before the line to be read. On the last header the search gives
    // npos, substr stops at the end of the text, and the loop ends.
    while (line_end != std::string::npos && line_end < head.size()) {
      const size_t next = head.find("\r\n", line_end + 2);
      const std::string line = head.substr(line_end + 2, next - line_end - 2);
      line_end = next;
      const size_t colon = line.find(':');
      if (colon == std::string::npos) continue;
      std::string name = line.substr(0, colon);
      for (char& c : name)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      // A repeated header overwrites the earlier one, so the last value is kept.
      request.headers[name] = line.substr(line.find_first_not_of(' ', colon + 1));
    }
    const auto length_header = request.headers.find("content-length");
    const size_t length = length_header == request.headers.end()
                              ? 0
                              : static_cast<size_t>(std::stoul(length_header->second));
    // The reads above may already have fetched part of the body; only the remainder is read below.
    request.body = data.substr(header_end + 4);
    while (request.body.size() < length) {
      const ssize_t got = connection.read(buffer, sizeof buffer);
      // A peer that stops early still yields a request, with the shorter body.
      if (got <= 0) break;
      request.body.append(buffer, static_cast<size_t>(got));
    }
    return request;
  }

  void handle(int fd) {
    Connection connection{fd, nullptr};
    if (tls_) {
      connection.ssl = SSL_new(tls_->context());
      SSL_set_fd(connection.ssl, fd);
      if (SSL_accept(connection.ssl) != 1) {
        connection.close();
        return;
      }
    }
    auto request = read_request(connection);
    if (!request) {
      connection.close();
      return;
    }
    // Called without the mutex held, so a handler may itself call requests() or connections().
    const std::optional<std::string> answer = handler_(*request);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // Recorded before the answer is sent, so a client that has its reply can rely on the request
      // being listed; unanswered requests are listed too.
      requests_.push_back(*request);
    }
    seen_.notify_all();
    if (!answer) {
      // Kept open until the destructor closes it, so the client sees silence rather than a
      // disconnect.
      held_.push_back(connection);
      return;
    }
    size_t sent = 0;
    // One write may take only part of the answer, so sending resumes at the first unsent byte; an
    // error ends it quietly.
    while (sent < answer->size()) {
      const ssize_t wrote = connection.write(answer->data() + sent, answer->size() - sent);
      if (wrote <= 0) break;
      sent += static_cast<size_t>(wrote);
    }
    connection.close();
  }

  Handler handler_;
  const TlsIdentity* tls_;
  int listen_fd_ = -1;
  int wake_read_ = -1;
  int wake_write_ = -1;
  uint16_t port_ = 0;
  bool listening_ = false;
  std::thread thread_;
  std::vector<Connection> held_;
  // Guards requests_ and connections_; held_ needs no lock, as only the worker touches it until
  // the join.
  mutable std::mutex mutex_;
  std::condition_variable seen_;
  std::vector<Request> requests_;
  size_t connections_ = 0;
};

}  // namespace zorvane::testing
