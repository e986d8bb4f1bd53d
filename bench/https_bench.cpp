// What an https request costs the program's agent, side by side in one run
// with its floor: a new curl handle per request whose TLS context is handed
// one store of the built-in roots, parsed once. Against the loopback TLS test
// site, whose self-signed certificate every way refuses: the roots are read
// before the certificate is checked, so each way does its whole set-up and the
// handshake up to the verification. Plain http through the agent, and the
// agent's earlier way (the bundle handed to curl per request, which parses it
// into a store of that connection), stand beside them.
#include <benchmark/benchmark.h>

#include <curl/curl.h>
#include <malloc.h>
#include <netinet/in.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "bench/timing.h"
#include "site/http.h"
#include "site/root_bundle.h"
#include "support/test_site.h"

namespace {

using bench::maximum;
using bench::minimum;
using bench::thread_cpu_us;
using testing_support::TestSite;

// The floor's own store: the same bundle, parsed once here, not by the agent.
X509_STORE* floor_store() {
  static X509_STORE* const store = [] {
    X509_STORE* s = X509_STORE_new();
    const std::string_view pem = site::root_bundle();
    BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    while (X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) {
      X509_STORE_add_cert(s, cert);
      X509_free(cert);
    }
    BIO_free(bio);
    return s;
  }();
  return store;
}

CURLcode hand_floor_store(CURL*, void* ssl_ctx, void*) {
  SSL_CTX_set1_cert_store(static_cast<SSL_CTX*>(ssl_ctx), floor_store());
  return CURLE_OK;
}

std::size_t discard(char*, std::size_t size, std::size_t count, void*) {
  return size * count;
}

enum class Way { agent, floor, bundle_per_request, agent_http };
constexpr const char* kWayNames[] = {"agent", "floor", "bundle_per_request", "agent_http"};

// One GET the way named; true when it ended as that way must (https refused
// at the certificate, http answered).
bool request(Way way, const std::string& url, std::chrono::milliseconds limit) {
  if (way == Way::agent || way == Way::agent_http) {
    site::HttpAgent agent = site::build_http_agent();
    agent.overall_timeout = limit;
    site::Request r;
    r.url = url;
    auto result = site::send(agent, std::move(r));
    if (way == Way::agent_http) return std::holds_alternative<site::Response>(result);
    auto* failure = std::get_if<site::Failure>(&result);
    return failure && !failure->answer;
  }
  CURL* h = curl_easy_init();
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_PROXY, "");
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(limit.count()));
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, discard);
  curl_easy_setopt(h, CURLOPT_CAINFO, static_cast<char*>(nullptr));
  curl_easy_setopt(h, CURLOPT_CAPATH, static_cast<char*>(nullptr));
  const std::string_view pem = site::root_bundle();
  curl_blob blob{const_cast<char*>(pem.data()), pem.size(), CURL_BLOB_NOCOPY};
  if (way == Way::floor) {
    curl_easy_setopt(h, CURLOPT_SSL_CTX_FUNCTION, hand_floor_store);
  } else {
    curl_easy_setopt(h, CURLOPT_CAINFO_BLOB, &blob);
  }
  const CURLcode rc = curl_easy_perform(h);
  curl_easy_cleanup(h);
  return rc == CURLE_PEER_FAILED_VERIFICATION;
}

// Each iteration makes one request each way and adds up the calling
// thread's CPU time for each (curl works on the calling thread; the site's
// threads are not counted). Arg 1 adds the bundle handed per request.
void BM_HttpsAgainstFloor(benchmark::State& state) {
  TestSite secure(TestSite::Scheme::https), plain;
  plain.answer("/p", testing_support::json_reply(200, "plain"));
  std::vector<Way> ways = {Way::agent, Way::floor, Way::agent_http};
  if (state.range(0) != 0) ways.push_back(Way::bundle_per_request);
  floor_store();
  (void)site::root_store();  // both parsed before the timing, as a running program has them
  std::vector<double> cpu(4, 0.0);
  std::size_t first = 0;
  for (auto _ : state) {
    // Each way follows each other in turn: what one leaves behind (the
    // bundle's parse frees a megabyte) is not paid by the same way each time.
    first = (first + 1) % ways.size();
    for (std::size_t k = 0; k < ways.size(); ++k) {
      const Way way = ways[(first + k) % ways.size()];
      const std::string url = way == Way::agent_http ? plain.base() + "/p" : secure.base() + "/";
      const double before = thread_cpu_us();
      const bool as_expected = request(way, url, std::chrono::seconds(30));
      cpu[static_cast<int>(way)] += thread_cpu_us() - before;
      if (!as_expected) state.SkipWithError(kWayNames[static_cast<int>(way)]);
    }
  }
  for (Way way : ways) {
    state.counters[std::string(kWayNames[static_cast<int>(way)]) + "_us"] =
        benchmark::Counter(cpu[static_cast<int>(way)], benchmark::Counter::kAvgIterations);
  }
  state.counters["agent_to_floor"] = cpu[0] / cpu[1];
  state.counters["agent_to_http"] = cpu[0] / cpu[3];
  if (state.range(0) != 0) state.counters["bundle_to_floor"] = cpu[2] / cpu[1];
}
BENCHMARK(BM_HttpsAgainstFloor)
    ->Arg(0)
    ->Arg(1)
    ->ArgName("bundle_per_request")
    ->ComputeStatistics("min", minimum)
    ->ComputeStatistics("max", maximum)
    ->Unit(benchmark::kMillisecond);

// A loopback port that accepts and then never answers: a call to it waits
// in the TLS handshake (its first message sent) or for the answer's head.
struct SilentSite {
  int listener = -1;
  int port = 0;
  std::vector<int> accepted;
  SilentSite() {
    listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof at;
    if (::bind(listener, reinterpret_cast<sockaddr*>(&at), size) != 0 ||
        ::listen(listener, 1024) != 0 ||
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&at), &size) != 0)
      return;
    port = ntohs(at.sin_port);
  }
  ~SilentSite() {
    hang_up();
    ::close(listener);
  }
  // Accepts `count` connections and waits until each has sent something.
  bool hold(std::size_t count) {
    while (accepted.size() < count) {
      pollfd p{listener, POLLIN, 0};
      if (::poll(&p, 1, 60'000) != 1) return false;
      accepted.push_back(::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC));
    }
    for (int fd : accepted) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 60'000) != 1) return false;
    }
    return true;
  }
  void hang_up() {
    for (int fd : accepted) ::close(fd);
    accepted.clear();
  }
};

// The heap in use: every arena's allocations and the large blocks mapped alone.
double heap_bytes() {
  const struct mallinfo2 m = ::mallinfo2();
  return static_cast<double>(m.uordblks + m.hblkhd);
}

// Memory per waiting call: N calls each way, on N threads, all held at the
// silent site at once; the heap in use then, less before, per call. Thread
// stacks are not heap, and are the same for every way.
void BM_HttpsWaitingCallMemory(benchmark::State& state) {
  const auto calls = static_cast<std::size_t>(state.range(0));
  floor_store();
  (void)site::root_store();
  const std::vector<Way> ways = {Way::agent, Way::floor, Way::agent_http, Way::bundle_per_request};
  std::vector<double> per_call(4, 0.0);
  std::size_t first = 0;
  for (auto _ : state) {
    // Each way follows each other in turn: what one leaves behind (the
    // bundle's parse frees a megabyte) is not paid by the same way each time.
    first = (first + 1) % ways.size();
    for (std::size_t k = 0; k < ways.size(); ++k) {
      const Way way = ways[(first + k) % ways.size()];
      SilentSite silent;
      const std::string url =
          (way == Way::agent_http ? "http://127.0.0.1:" : "https://127.0.0.1:") +
          std::to_string(silent.port) + "/";
      const double before = heap_bytes();
      std::vector<std::thread> threads;
      for (std::size_t i = 0; i < calls; ++i)
        threads.emplace_back([way, url] { request(way, url, std::chrono::seconds(120)); });
      const bool held = silent.hold(calls);
      const double during = heap_bytes();
      silent.hang_up();
      for (auto& t : threads) t.join();
      if (!held) state.SkipWithError("the calls did not all arrive");
      per_call[static_cast<int>(way)] += (during - before) / static_cast<double>(calls);
    }
  }
  for (Way way : ways) {
    state.counters[std::string(kWayNames[static_cast<int>(way)]) + "_kB"] = benchmark::Counter(
        per_call[static_cast<int>(way)] / 1e3, benchmark::Counter::kAvgIterations);
  }
  state.counters["agent_to_floor"] = per_call[0] / per_call[1];
}
BENCHMARK(BM_HttpsWaitingCallMemory)
    ->Arg(100)
    ->ArgName("calls")
    ->Iterations(1)
    ->ComputeStatistics("min", minimum)
    ->ComputeStatistics("max", maximum)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
