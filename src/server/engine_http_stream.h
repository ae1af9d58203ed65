// The HTTP client's blocking stream over a connection, in the shape Beast and
// Asio read and write through. Private to engine_http.cpp.
#pragma once

#include <boost/asio/buffer.hpp>
#include <boost/asio/error.hpp>
#include <boost/system/system_error.hpp>
#include <cstddef>
#include <optional>
#include <span>
#include <utility>

#include "base/error.h"
#include "server/conn.h"

namespace ravlin::server {

// A blocking Beast stream over a connection; remembers the connection's own
// error so that it, not Beast's code, reaches the caller.
class ConnStream {
 public:
  explicit ConnStream(Conn& conn) : conn_(conn) {}

  template <class Buffers>
  std::size_t read_some(const Buffers& buffers, boost::system::error_code& ec) {
    ec = {};
    for (auto it = boost::asio::buffer_sequence_begin(buffers);
         it != boost::asio::buffer_sequence_end(buffers); ++it) {
      boost::asio::mutable_buffer b = *it;
      if (b.size() == 0) continue;
      auto r = conn_.Read(std::span<char>(static_cast<char*>(b.data()), b.size()));
      received_ += r.count;
      if (r.eof) {
        ec = boost::asio::error::eof;
      } else if (r.err) {
        Failed(*r.err);
        ec = boost::asio::error::connection_reset;
      }
      return r.count;
    }
    return 0;
  }
  template <class Buffers>
  std::size_t read_some(const Buffers& buffers) {
    boost::system::error_code ec;
    std::size_t n = read_some(buffers, ec);
    if (ec) throw boost::system::system_error(ec);
    return n;
  }

  template <class Buffers>
  std::size_t write_some(const Buffers& buffers, boost::system::error_code& ec) {
    ec = {};
    for (auto it = boost::asio::buffer_sequence_begin(buffers);
         it != boost::asio::buffer_sequence_end(buffers); ++it) {
      boost::asio::const_buffer b = *it;
      if (b.size() == 0) continue;
      auto r = conn_.Write(std::span<const char>(static_cast<const char*>(b.data()), b.size()));
      if (r.err) {
        Failed(*r.err);
        ec = boost::asio::error::broken_pipe;
      }
      return r.count;
    }
    return 0;
  }
  template <class Buffers>
  std::size_t write_some(const Buffers& buffers) {
    boost::system::error_code ec;
    std::size_t n = write_some(buffers, ec);
    if (ec) throw boost::system::system_error(ec);
    return n;
  }

  std::size_t Received() const { return received_; }
  std::optional<base::Error> TakeError() { return std::exchange(error_, std::nullopt); }
  // A read or write of this exchange waited past the request's deadline.
  bool TimedOut() const { return timed_out_; }

 private:
  void Failed(const base::Error& err) {
    error_ = err;
    timed_out_ = timed_out_ || err.kind == base::ErrorKind::kTimeout;
  }

  Conn& conn_;
  std::size_t received_ = 0;
  std::optional<base::Error> error_;
  bool timed_out_ = false;
};

}  // namespace ravlin::server
