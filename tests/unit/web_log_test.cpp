#include <gtest/gtest.h>

#include <chrono>
#include <iostream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>
#include <websocketpp/concurrency/basic.hpp>
#include <websocketpp/logger/basic.hpp>

#include "http/web_log.h"

namespace {

namespace wlog = websocketpp::log;
typedef websocketpp::concurrency::basic conc;

struct upper_secret {
  static std::string apply(const std::string& s) {
    std::string r = s;
    size_t n = r.find("secret=");
    if (n != std::string::npos) r.replace(n + 7, std::string::npos, "***");
    return r;
  }
};

// "[time] " cut off: the rest must be what the library's own logger writes.
std::string without_time(const std::string& s) {
  std::string out;
  std::istringstream in(s);
  for (std::string line; std::getline(in, line);) out += line.substr(line.find("] ") + 2) + "\n";
  return out;
}

TEST(WebLog, SameLinesAsTheLibraryLoggerOnlyEnabledChannelsAndFiltered) {
  std::ostringstream ours, theirs;
  web_log<conc, wlog::alevel> a(wlog::alevel::all, wlog::channel_type_hint::access);
  wlog::basic<conc, wlog::alevel> b(wlog::alevel::all, wlog::channel_type_hint::access);
  a.set_ostream(&ours);
  b.set_ostream(&theirs);
  a.set_channels(wlog::alevel::all);
  b.set_channels(wlog::alevel::all);
  a.clear_channels(wlog::alevel::frame_payload);
  b.clear_channels(wlog::alevel::frame_payload);
  const struct {
    wlog::level ch;
    const char* text;
  } lines[] = {{wlog::alevel::connect, "Successful connection"},
               {wlog::alevel::frame_header, "Dispatching write containing 1 message(s)"},
               {wlog::alevel::frame_payload, "payload bytes"},
               {wlog::alevel::http, "GET /quelm/v1/node/detail 200"}};
  for (const auto& l : lines) {
    a.write(l.ch, std::string(l.text));
    b.write(l.ch, l.text);
  }
  EXPECT_EQ(without_time(ours.str()), without_time(theirs.str()));
  EXPECT_EQ(ours.str().find("payload bytes"), std::string::npos);
  // The time stamp has the library's shape.
  EXPECT_EQ(ours.str().substr(0, 1), "[");
  EXPECT_EQ(ours.str().find("] ["), 20u);

}

std::vector<std::string>& sunk() {
  static std::vector<std::string> s_lines;
  return s_lines;
}

// Error lines go to the service's log, filtered, never to a stream.
TEST(WebLog, ErrorLinesGoToTheServiceLogFiltered) {
  sunk().clear();
  web_log_error_sink_fn p_old = web_log_error_sink().exchange([](const std::string& l) { sunk().push_back(l); });
  std::ostringstream stream;
  web_log<conc, wlog::elevel, upper_secret> e(wlog::elevel::all, wlog::channel_type_hint::error);
  e.set_ostream(&stream);
  e.set_channels(wlog::elevel::all);
  e.clear_channels(wlog::elevel::devel);
  e.write(wlog::elevel::info, "connect to ws://h/generic?appId=a&secret=s3cr3t");
  e.write(wlog::elevel::rerror, "no secret here");
  e.write(wlog::elevel::devel, "a channel not on");
  web_log_error_sink().store(p_old);
  EXPECT_EQ(sunk(), (std::vector<std::string>{"web library [info] connect to ws://h/generic?appId=a&secret=***",
                                               "web library [error] no secret here"}));
  EXPECT_EQ(stream.str(), "");
}

// The first line of a kind at once, the rest of a flood counted; a kind is
// the channel and the text before its first ": ", and kinds past the bound
// share one line.
TEST(WebLog, ErrorLinesOfAKindAtMostOnceAnIntervalWithTheirCount) {
  web_log_error_notes notes;  // a minute
  std::vector<std::string> lines;
  std::string line;
  for (int i = 0; i < 5; ++i) {
    const std::string text = "asio async_read_at_least error: system:104 (" + std::to_string(i) + ")";
    if (notes.note("info", text, &line)) lines.push_back(line);
  }
  if (notes.note("error", "asio async_read_at_least error: system:104 (5)", &line)) lines.push_back(line);
  if (notes.note("info", "Handshake ended with HTTP error: 400", &line)) lines.push_back(line);
  if (notes.note("info", "Handshake ended with HTTP error: 400", &line)) lines.push_back(line);
  EXPECT_EQ(lines, (std::vector<std::string>{"web library [info] asio async_read_at_least error: system:104 (0)",
                                             "web library [error] asio async_read_at_least error: system:104 (5)",
                                             "web library [info] Handshake ended with HTTP error: 400"}));

  web_log_error_notes bounded;
  int n_lines = 0;
  for (int i = 0; i < WEB_LOG_ERROR_KINDS_MAX + 10; ++i)
    n_lines += bounded.note("info", "kind " + std::to_string(i), &line);
  EXPECT_EQ(n_lines, WEB_LOG_ERROR_KINDS_MAX + 1);

  // Once the interval has passed, the next line tells every one since the
  // line before: the counts of all lines add up to the lines noted.
  web_log_error_notes quick(20);
  const std::string text = "handle_accept error: Too many open files";
  auto told = [](const std::string& l) {
    const size_t n_at = l.find(" (");
    return n_at == std::string::npos ? uint64_t{1} : std::stoull(l.substr(n_at + 2));
  };
  ASSERT_TRUE(quick.note("error", text, &line));
  uint64_t n_told = told(line), n_noted = 1;
  // until one is only counted
  bool b_counted = false;
  for (int i = 0; i < 1000000 && !b_counted; ++i, ++n_noted) {
    b_counted = !quick.note("error", text, &line);
    if (!b_counted) n_told += told(line);
  }
  ASSERT_TRUE(b_counted);
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  ASSERT_TRUE(quick.note("error", text, &line));
  ++n_noted;
  EXPECT_GE(told(line), 2u) << line;
  EXPECT_EQ(line.substr(0, line.find(" (")), "web library [error] " + text);
  n_told += told(line);
  EXPECT_EQ(n_told, n_noted);
}

// Access lines on standard output ask for a flush instead of flushing each:
// a burst costs a few flushes, and the last line is flushed after it.
TEST(WebLog, StandardOutputIsFlushedCoalescedAfterTheLines) {
  web_log<conc, wlog::alevel> a(wlog::alevel::all, wlog::channel_type_hint::access);
  a.set_channels(wlog::alevel::frame_header);
  const unsigned long n_before = web_log_flusher().count();
  const auto t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < 200; ++i) a.write(wlog::alevel::frame_header, "Dispatching write");
  const auto n_ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (web_log_flusher().count() == n_before && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  const unsigned long n_flushes = web_log_flusher().count() - n_before;
  EXPECT_GE(n_flushes, 1u);
  EXPECT_LE(n_flushes, static_cast<unsigned long>(n_ms / WEB_LOG_FLUSH_MS + 3));
}

// Lines for standard output wait in one buffer for the coalesced write;
// past the buffer's bound the logging call writes it. Either way every line
// arrives whole and in the order logged, across endpoints.
TEST(WebLog, StandardOutputLinesArriveWholeAndInOrderAcrossEndpoints) {
  web_log_drain_stdout();  // earlier lines out first
  std::stringbuf captured;
  std::streambuf* p_old;
  {
    // Writers of standard output hold this lock.
    std::lock_guard<std::mutex> l(web_log_pending().m_write_lock);
    p_old = std::cout.rdbuf(&captured);
  }
  web_log<conc, wlog::alevel> a(wlog::alevel::all, wlog::channel_type_hint::access);
  web_log<conc, wlog::alevel> b(wlog::alevel::all, wlog::channel_type_hint::access);
  a.set_channels(wlog::alevel::http);
  b.set_channels(wlog::alevel::http);
  const int n_lines = 3 * static_cast<int>(WEB_LOG_PENDING_MAX) / 40;
  for (int i = 0; i < n_lines; ++i) (i % 2 ? b : a).write(wlog::alevel::http, "line " + std::to_string(i));
  web_log_drain_stdout();
  {
    std::lock_guard<std::mutex> l(web_log_pending().m_write_lock);
    std::cout.rdbuf(p_old);
  }
  std::istringstream in(captured.str());
  int n_next = 0;
  for (std::string line; std::getline(in, line); ++n_next) {
    ASSERT_EQ(line.substr(line.find("] [") + 2), "[http] line " + std::to_string(n_next));
  }
  EXPECT_EQ(n_next, n_lines);
}

}  // namespace
