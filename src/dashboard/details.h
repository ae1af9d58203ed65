// The detail box ("d"): what the model knows of the highlighted row's app, in a
// box over the table. It reads the model only: opening it asks no server.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace ravlin::dashboard {

struct Model;

// One line of the box: a label and its value, or a label alone (a note); the
// lines that continue a value have an empty label.
struct DetailLine {
  std::string label;
  std::string value;
  bool operator==(const DetailLine&) const = default;
};

inline constexpr std::string_view kMasked = "••••••";
inline constexpr std::string_view kNotPolled = "not polled yet";

// `view` with the open detail box (the model's screen) over its middle.
std::string DetailsOverlay(const Model& m, std::string_view view);

namespace detail {

// The words that make a key secret, in any letter case.
inline constexpr std::string_view kSecretWords[] = {
    "pass", "pwd",    "secret", "token",  "key", "private", "credential", "auth",
    "salt", "jwt",    "cookie", "sign",   "bearer", "dsn",  "session",    "cert",
};

// A key whose value is shown masked: its name holds one of kSecretWords.
bool IsSecretKey(std::string_view key);

// `value` with the password of every URL in it masked, whatever its scheme:
// "postgres://u:secret@db/x" is shown "postgres://u:••••••@db/x".
std::string MaskUrlPasswords(std::string_view value);

// `path` with the home folder written "~".
std::string HomeRelative(std::string_view path, std::string_view home);

// The box's lines for app `id` of the model, each value made safe to draw; the
// "Newer" list wrapped to `value_width` cells (0: not wrapped).
std::vector<DetailLine> DetailLines(const Model& m, size_t id, int value_width);

}  // namespace detail
}  // namespace ravlin::dashboard
