#include "platform/http.hpp"

#include "platform/text.hpp"

#include <curl/curl.h>
#include <sys/mman.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <exception>
#include <mutex>
#include <optional>
#include <string_view>

namespace qm::http {

namespace {

std::once_flag g_curl_init;
bool g_curl_ok = false;

void init_curl() {
  std::call_once(g_curl_init, [] { g_curl_ok = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; });
}

// libcurl's receive buffer: large enough that a big body arrives in few, large reads.
constexpr long kReceiveBuffer = 256 * 1024;

bool is_followed_redirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

struct Transfer {
  CURL* easy = nullptr;
  std::string body;
  std::uint64_t received = 0;  // bytes handed over by the transfer, to be held by `body`
  std::size_t max_reserved = 0;
  bool body_sized = false;  // the body's memory was sized from the reply's length
  digest::Running* digest = nullptr;
  long head_status = 0;
  bool head_complete = false;  // the final reply's head has been read
  std::string content_coding;  // the Content-Encoding of the latest reply head, as sent
  const std::stop_token* stop = nullptr;
  bool secure_so_far = false;  // a request of this transfer went out over https
  bool downgrade = false;      // a redirect led from https to plain http
};

bool is_https(const char* url) {
  static constexpr std::string_view kScheme = "https:";
  if (url == nullptr) return false;
  for (std::size_t i = 0; i < kScheme.size(); ++i) {
    if (url[i] == '\0' || std::tolower(static_cast<unsigned char>(url[i])) != kScheme[i]) return false;
  }
  return true;
}

// Runs before each request of a transfer, the first and every one after a redirect, once the
// connection is made and before anything is sent: once a request went out over https, a later one
// over plain http is refused, so nothing that began on https is ever taken from plain http.
int on_prereq(void* user, char*, char*, int, int) {
  auto* t = static_cast<Transfer*>(user);
  char* url = nullptr;
  curl_easy_getinfo(t->easy, CURLINFO_EFFECTIVE_URL, &url);
  if (is_https(url)) {
    t->secure_so_far = true;
  } else if (t->secure_so_far) {
    t->downgrade = true;
    return CURL_PREREQFUNC_ABORT;
  }
  return CURL_PREREQFUNC_OK;
}

// A large body is written into fresh memory page by page: in huge pages, where the system offers
// them, that takes a few hundred page faults fewer per megabyte.
void advise_huge_pages(char* data, std::size_t size) {
#if defined(MADV_HUGEPAGE)
  constexpr std::uintptr_t kHuge = std::uintptr_t{2} << 20;
  if (size < 2 * kHuge) return;
  const auto begin = (reinterpret_cast<std::uintptr_t>(data) + kHuge - 1) & ~(kHuge - 1);
  const auto end = (reinterpret_cast<std::uintptr_t>(data) + size) & ~(kHuge - 1);
  if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#else
  (void)data;
  (void)size;
#endif
}

// Sizes the body's memory once, from the announced length, before its first bytes are stored.
void size_body(Transfer& t) {
  t.body_sized = true;
  curl_off_t length = -1;
  if (curl_easy_getinfo(t.easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) != CURLE_OK || length <= 0) return;
  const auto wanted = std::min(static_cast<std::size_t>(length), t.max_reserved);
  if (wanted <= t.body.capacity()) return;
  // A fresh string of exactly that size: reserve() on the old one could round it up.
  std::string sized;
  sized.reserve(wanted);
  advise_huge_pages(sized.data(), wanted);
  sized.append(t.body);
  t.body.swap(sized);
}

// The value of a header line of that (lower-case) name, blanks and the line end trimmed; none for
// another line.
std::optional<std::string_view> header_value(std::string_view line, std::string_view name) {
  if (line.size() <= name.size() || line[name.size()] != ':') return std::nullopt;
  for (std::size_t i = 0; i < name.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(line[i])) != name[i]) return std::nullopt;
  }
  std::string_view value = line.substr(name.size() + 1);
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t' || value.back() == '\r' || value.back() == '\n')) {
    value.remove_suffix(1);
  }
  return value;
}

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

// Whether a reply's content coding changes the bytes of its body: a coding that compresses it
// (gzip, x-gzip, deflate, br, zstd, compress, x-compress), alone or anywhere in a list, its labels
// compared without regard to case or surrounding blanks. The requests ask for no coding and none is
// decoded, so such a body is not the resource's bytes. Any other label ("identity", "none",
// "binary", a character set, ...) changes nothing, and the body is the bytes themselves.
bool is_transforming_coding(std::string_view coding) {
  static constexpr std::string_view kTransforming[] = {"gzip", "x-gzip", "deflate", "br",
                                                       "zstd", "compress", "x-compress"};
  std::size_t start = 0;
  while (start <= coding.size()) {
    std::size_t end = coding.find(',', start);
    if (end == std::string_view::npos) end = coding.size();
    std::string_view part = coding.substr(start, end - start);
    while (!part.empty() && (part.front() == ' ' || part.front() == '\t')) part.remove_prefix(1);
    while (!part.empty() && (part.back() == ' ' || part.back() == '\t')) part.remove_suffix(1);
    for (const std::string_view label : kTransforming) {
      if (equals_ignoring_case(part, label)) return true;
    }
    start = end + 1;
  }
  return false;
}

size_t on_header(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::string_view line(data, size * n);
  if (line.starts_with("HTTP/")) {
    auto sp = line.find(' ');
    t->head_status = sp == std::string_view::npos ? 0 : std::strtol(line.data() + sp + 1, nullptr, 10);
    t->content_coding.clear();  // a new reply head (after a redirect or an interim reply)
  } else if (auto value = header_value(line, "content-encoding")) {
    if (!t->content_coding.empty() && !value->empty()) t->content_coding += ", ";
    t->content_coding += *value;
  } else if (line == "\r\n" || line == "\n") {
    if (t->head_status >= 200 && !is_followed_redirect(t->head_status)) t->head_complete = true;
  }
  return size * n;
}

size_t on_body(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  t->head_complete = true;
  const std::string_view bytes(data, size * n);
  t->received += bytes.size();
  try {
    if (!t->body_sized) size_body(*t);
    if (t->digest != nullptr) {
      // The digest reads the bytes once and puts them into the body in the same pass. The new size
      // is the one asked for: when the string grows, the count that the standard library hands the
      // operation may be its new capacity instead.
      const std::size_t held = t->body.size();
      const std::size_t kept = held + bytes.size();
      t->body.resize_and_overwrite(kept, [&](char* p, std::size_t) {
        t->digest->update_copy(bytes, p + held);
        return kept;
      });
    } else {
      t->body.append(bytes);
    }
  } catch (const std::exception&) {
    return 0;  // no memory for the body: the transfer ends with a read failure
  }
  return bytes.size();
}

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(user);
  return (t->stop != nullptr && t->stop->stop_requested()) ? 1 : 0;
}

// "Failed to connect to host port 1 after 3 ms: ..." loses its " after 3 ms": the time says nothing
// to the player and would make one failure read differently each time.
void drop_connect_time(std::string& msg) {
  const auto at = msg.find(" after ");
  if (at == std::string::npos) return;
  std::size_t i = at + 7;
  const std::size_t digits = i;
  while (i < msg.size() && msg[i] >= '0' && msg[i] <= '9') ++i;
  if (i > digits && msg.compare(i, 4, " ms:") == 0) msg.erase(at, i + 3 - at);
}

bool header_safe(std::string_view v) {
  return v.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

struct EasyDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
using Easy = std::unique_ptr<CURL, EasyDeleter>;

}  // namespace

struct Client::Impl {
  ClientConfig config;
  std::mutex mutex;
  std::vector<Easy> idle;  // handles with their open connections, ready for reuse

  Easy take() {
    {
      std::lock_guard lock(mutex);
      if (!idle.empty()) {
        Easy e = std::move(idle.back());
        idle.pop_back();
        curl_easy_reset(e.get());
        return e;
      }
    }
    return Easy(curl_easy_init());
  }
  void give_back(Easy e) {
    std::lock_guard lock(mutex);
    if (idle.size() < 32) idle.push_back(std::move(e));
  }
};

Client::Client(ClientConfig config) : impl_(std::make_shared<Impl>()) {
  init_curl();
  impl_->config = std::move(config);
}

const ClientConfig& Client::config() const { return impl_->config; }

std::expected<Response, Failure> Client::send(const Request& request) const {
  if (request.bearer && !header_safe(*request.bearer)) {
    return std::unexpected(Failure{Stage::send, "the session token holds a line break or NUL and cannot be sent"});
  }
  Easy easy = impl_->take();
  if (!easy) return std::unexpected(Failure{Stage::send, "could not set up an HTTP transfer"});
  CURL* c = easy.get();

  std::string url = request.url;
  if (!request.query.empty()) {
    url.push_back(url.find('?') == std::string::npos ? '?' : '&');
    bool first = true;
    for (const auto& [k, v] : request.query) {
      if (!first) url.push_back('&');
      first = false;
      url += form_encode(k);
      url.push_back('=');
      url += form_encode(v);
    }
  }

  Transfer t;
  t.easy = c;
  t.digest = request.body_digest;
  t.max_reserved = impl_->config.max_reserved_body;
  if (request.body_storage != nullptr) {
    t.body = std::move(*request.body_storage);
    t.body.clear();
  }
  t.stop = request.stop.stop_possible() ? &request.stop : nullptr;
  char errbuf[CURL_ERROR_SIZE] = {0};
  curl_slist* headers = nullptr;
  std::string auth;
  if (request.bearer) {
    auth = "Authorization: Bearer " + *request.bearer;
    headers = curl_slist_append(headers, auth.c_str());
  }
  if (request.json_body) headers = curl_slist_append(headers, "Content-Type: application/json");
  headers = curl_slist_append(headers, "Expect:");

  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_PREREQFUNCTION, on_prereq);
  curl_easy_setopt(c, CURLOPT_PREREQDATA, &t);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, impl_->config.max_redirects);
  curl_easy_setopt(c, CURLOPT_UNRESTRICTED_AUTH, 0L);
  curl_easy_setopt(c, CURLOPT_USERAGENT, impl_->config.user_agent.c_str());
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(impl_->config.timeout.count()));
  curl_easy_setopt(c, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
  if (!impl_->config.ca_file.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, impl_->config.ca_file.c_str());
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(c, CURLOPT_BUFFERSIZE, kReceiveBuffer);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
  if (t.stop != nullptr) {
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, &t);
  }
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers);
  if (request.method == "POST") {
    curl_easy_setopt(c, CURLOPT_POST, 1L);
    const std::string& body = request.json_body ? *request.json_body : std::string();
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(c, CURLOPT_COPYPOSTFIELDS, body.c_str());
  } else if (request.method != "GET") {
    curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }

  CURLcode rc = curl_easy_perform(c);
  curl_slist_free_all(headers);
  // Keep the handle (and its connection) only after a clean transfer.
  if (rc != CURLE_OK) {
    std::string msg = errbuf[0] != '\0' ? std::string(errbuf) : std::string(curl_easy_strerror(rc));
    drop_connect_time(msg);
    Stage stage = (t.head_complete && rc != CURLE_TOO_MANY_REDIRECTS) ? Stage::read : Stage::send;
    if (rc == CURLE_ABORTED_BY_CALLBACK) {
      stage = Stage::send;
      msg = t.downgrade ? "refused a redirect from https to plain http" : "the transfer was cancelled";
    }
    if (request.body_storage != nullptr) *request.body_storage = std::move(t.body);
    return std::unexpected(Failure{stage, msg, stage == Stage::read ? t.head_status : 0});
  }
  Response r;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &r.status);
  if (t.body.size() != t.received) {
    // Never a reply over other bytes than those that arrived.
    const std::string msg = text::format("the body holds {} bytes where {} arrived", t.body.size(), t.received);
    if (request.body_storage != nullptr) *request.body_storage = std::move(t.body);
    return std::unexpected(Failure{Stage::read, msg, r.status});
  }
  if (!t.body.empty() && is_transforming_coding(t.content_coding)) {
    // Never a body in a coding that changes its bytes: it is not the resource's bytes.
    std::string msg = text::format("Ответ {} пришёл сжатым (Content-Encoding: {}), а сжатие не запрашивалось",
                                   request.url, t.content_coding);
    if (request.body_storage != nullptr) *request.body_storage = std::move(t.body);
    return std::unexpected(
        Failure{.stage = Stage::read, .message = std::move(msg), .status = r.status, .compressed = true});
  }
  r.body = std::move(t.body);
  impl_->give_back(std::move(easy));
  return r;
}

std::expected<Client, std::string> make_client(ClientConfig config) {
  init_curl();
  if (!g_curl_ok) return std::unexpected(std::string("the HTTP library could not be initialised"));
  return Client(std::move(config));
}

std::string status_text(long status) {
  static const std::pair<long, const char*> kReasons[] = {
      {100, "Continue"}, {101, "Switching Protocols"}, {102, "Processing"}, {103, "Early Hints"},
      {200, "OK"}, {201, "Created"}, {202, "Accepted"}, {203, "Non-Authoritative Information"},
      {204, "No Content"}, {205, "Reset Content"}, {206, "Partial Content"}, {207, "Multi-Status"},
      {208, "Already Reported"}, {226, "IM Used"}, {300, "Multiple Choices"},
      {301, "Moved Permanently"}, {302, "Found"}, {303, "See Other"}, {304, "Not Modified"},
      {305, "Use Proxy"}, {307, "Temporary Redirect"}, {308, "Permanent Redirect"},
      {400, "Bad Request"}, {401, "Unauthorized"}, {402, "Payment Required"}, {403, "Forbidden"},
      {404, "Not Found"}, {405, "Method Not Allowed"}, {406, "Not Acceptable"},
      {407, "Proxy Authentication Required"}, {408, "Request Timeout"}, {409, "Conflict"},
      {410, "Gone"}, {411, "Length Required"}, {412, "Precondition Failed"},
      {413, "Payload Too Large"}, {414, "URI Too Long"}, {415, "Unsupported Media Type"},
      {416, "Range Not Satisfiable"}, {417, "Expectation Failed"}, {418, "I'm a teapot"},
      {421, "Misdirected Request"}, {422, "Unprocessable Entity"}, {423, "Locked"},
      {424, "Failed Dependency"}, {426, "Upgrade Required"}, {428, "Precondition Required"},
      {429, "Too Many Requests"}, {431, "Request Header Fields Too Large"},
      {451, "Unavailable For Legal Reasons"}, {500, "Internal Server Error"},
      {501, "Not Implemented"}, {502, "Bad Gateway"}, {503, "Service Unavailable"},
      {504, "Gateway Timeout"}, {505, "HTTP Version Not Supported"},
      {506, "Variant Also Negotiates"}, {507, "Insufficient Storage"}, {508, "Loop Detected"},
      {510, "Not Extended"}, {511, "Network Authentication Required"},
  };
  for (const auto& [code, reason] : kReasons) {
    if (code == status) return text::format("{} {}", status, reason);
  }
  return std::to_string(status);
}

bool carries_whole_body(long status) { return status == 200 || status == 203; }

namespace {

bool is_ascii_alnum(unsigned char ch) {
  return (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9');
}

// Every byte that `keep` refuses as %XX (upper-case hexadecimal); a blank as '+' when `blank_as_plus`.
template <typename Keep>
std::string escape_bytes(std::string_view s, Keep keep, bool blank_as_plus) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(s.size() * 3);
  for (unsigned char ch : s) {
    if (keep(ch)) {
      out.push_back(static_cast<char>(ch));
    } else if (blank_as_plus && ch == ' ') {
      out.push_back('+');
    } else {
      out.push_back('%');
      out.push_back(kHex[ch >> 4]);
      out.push_back(kHex[ch & 0xF]);
    }
  }
  return out;
}

}  // namespace

std::string percent_encode(std::string_view s) {
  return escape_bytes(
      s, [](unsigned char ch) { return is_ascii_alnum(ch) || ch == '-' || ch == '.' || ch == '_' || ch == '~'; },
      false);
}

std::string form_encode(std::string_view s) {
  return escape_bytes(
      s, [](unsigned char ch) { return is_ascii_alnum(ch) || ch == '*' || ch == '-' || ch == '.' || ch == '_'; },
      true);
}

}  // namespace qm::http
