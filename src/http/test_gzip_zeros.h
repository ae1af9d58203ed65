// A gzip stream that unpacks to many MiB of zero bytes while being about a
// thousandth of that size, made in milliseconds: one deflate block for a MiB of
// zeros, byte-aligned by a full flush, repeated. For tests and benchmarks only.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <string>

namespace ravlin::http {

inline std::string GzipZeros(std::size_t mib) {
  const std::string zeros(1u << 20, '\0');
  z_stream z{};
  deflateInit2(&z, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY);  // raw deflate
  auto deflate = [&](const std::string& in, int flush) {
    std::string out;
    char buf[65536];
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    z.avail_in = static_cast<uInt>(in.size());
    do {
      z.next_out = reinterpret_cast<Bytef*>(buf);
      z.avail_out = sizeof buf;
      ::deflate(&z, flush);
      out.append(buf, sizeof buf - z.avail_out);
    } while (z.avail_out == 0);
    return out;
  };
  std::string first = deflate(zeros, Z_FULL_FLUSH);
  // After a full flush nothing refers back, so every further MiB gives the same bytes.
  std::string again = deflate(zeros, Z_FULL_FLUSH);
  std::string gz = {'\x1f', '\x8b', 8, 0, 0, 0, 0, 0, 0, 3};
  gz += first;
  for (std::size_t i = 1; i < mib; ++i) gz += again;
  gz += deflate("", Z_FINISH);
  deflateEnd(&z);
  uLong crc_mib = crc32(0, reinterpret_cast<const Bytef*>(zeros.data()), zeros.size());
  uLong crc = crc32(0, nullptr, 0);
  for (std::size_t i = 0; i < mib; ++i) crc = crc32_combine(crc, crc_mib, zeros.size());
  auto le32 = [&](std::uint32_t v) {
    for (int i = 0; i < 4; ++i) gz += static_cast<char>((v >> (8 * i)) & 0xff);
  };
  le32(static_cast<std::uint32_t>(crc));
  le32(static_cast<std::uint32_t>((mib << 20) & 0xffffffffu));
  return gz;
}

}  // namespace ravlin::http
