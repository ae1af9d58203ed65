// Bodies for the stand-in Engine, made piece by piece while they are sent so that
// even hundreds of MiB are never held whole. For tests and benchmarks only.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

namespace ravlin::server {

// Fills the next piece of a body; false once there is none.
using BodyPieces = std::function<bool(std::string& piece)>;

// `first`, then `text` again and again until about `mib` MiB are out, then `last`.
inline BodyPieces Repeated(std::string text, std::size_t mib, std::string first = "",
                           std::string last = "") {
  auto sent = std::make_shared<std::size_t>(0);
  return [=](std::string& piece) {
    if (*sent > mib << 20) return false;
    if (*sent == 0) piece = first;
    while (piece.size() < (64u << 10)) piece += text;
    *sent += piece.size();
    if (*sent > mib << 20) piece += last;
    return true;
  };
}

// A service list of about `mib` MiB in the shape a real Engine sends (two labels a
// service); with `ports`, each service also publishes that many ports, small objects
// as large specifications hold.
// `count`, when given, is the number of services sent so far.
inline BodyPieces ServiceList(std::size_t mib, int ports = 0,
                              std::shared_ptr<long> count = nullptr) {
  std::string published;
  for (int i = 0; i < ports; ++i) {
    published += std::string(i ? "," : "") + R"({"Protocol":"tcp","TargetPort":)" +
                 std::to_string(8000 + i) + R"(,"PublishedPort":)" + std::to_string(30000 + i) +
                 R"(,"PublishMode":"ingress"})";
  }
  auto sent = std::make_shared<std::size_t>(0);
  auto n = count ? count : std::make_shared<long>(0);
  auto ended = std::make_shared<bool>(false);
  return [=](std::string& piece) {
    if (*ended) return false;
    if (*sent >= mib << 20) {
      piece = *n == 0 ? "[]" : "]";
      *ended = true;
      return true;
    }
    while (piece.size() < (64u << 10)) {
      std::string id = std::to_string(*n);
      piece += (*n == 0 ? "[" : ",");
      piece += R"({"ID":"2gk2ni6wg6qhox4q6nc)" + id +
               R"(","Version":{"Index":11},)"
               R"("CreatedAt":"2026-12-20T12:49:50.201642653Z","UpdatedAt":)"
               R"("2026-12-20T12:49:50.201642653Z","Spec":{"Name":"web)" +
               id + R"(_app","Labels":{"com.docker.stack.namespace":"web)" + id +
               R"(","tessaly.web)" + id +
               R"(.version":"1.2.0+5.4"},"TaskTemplate":)"
               R"({"ContainerSpec":{"Image":"busybox:latest","Init":false,"DNSConfig":{},)"
               R"("Isolation":"default"},"Resources":{"Limits":{},"Reservations":{}},)"
               R"("Placement":{},"ForceUpdate":0,"Runtime":"container"},"Mode":)"
               R"({"Replicated":{"Replicas":0}},"EndpointSpec":{"Mode":"vip","Ports":[)" +
               published + R"(]}},"Endpoint":{"Spec":{}}})";
      ++*n;
    }
    *sent += piece.size();
    return true;
  };
}

// A service list of about `mib` MiB that is mostly labels nobody reads: each service
// has its namespace, its version and `labels` more of some 40 bytes (all of them in
// one service when `labels` passes the size).
// `count`, when given, is the number of services sent so far.
inline BodyPieces LabelledServiceList(std::size_t mib, std::size_t labels,
                                      std::shared_ptr<long> count = nullptr) {
  auto sent = std::make_shared<std::size_t>(0);
  auto n = count ? count : std::make_shared<long>(0);
  auto in_service = std::make_shared<std::size_t>(0);  // labels of the open service so far
  auto ended = std::make_shared<bool>(false);
  return [=](std::string& piece) {
    if (*ended) return false;
    while (piece.size() < (64u << 10)) {
      if (*in_service == 0) {
        std::string id = std::to_string(*n);
        piece += (*n == 0 ? "[" : ",");
        piece += R"({"Spec":{"Name":"web)" + id +
                 R"(_app","Labels":{)"
                 R"("com.docker.stack.namespace":"web)" +
                 id + R"(","tessaly.web)" + id + R"(.version":"1.2.0+5.4")";
        ++*n;
      }
      piece +=
          R"(,"org.example.unread-)" + std::to_string(*in_service) + R"(":"a value nobody reads")";
      if (++*in_service == labels || *sent + piece.size() >= mib << 20) {
        piece += "}}}";
        *in_service = 0;
        if (*sent + piece.size() >= mib << 20) {
          piece += "]";
          *ended = true;
          break;
        }
      }
    }
    *sent += piece.size();
    return true;
  };
}

}  // namespace ravlin::server
