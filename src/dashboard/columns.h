// The app table's columns, by position: what the table, the cells and the sort
// agree on.
#pragma once

#include <cstddef>

namespace ravlin::dashboard {

// The table's columns, in order: a row's cells follow them.
enum AppColumn : std::size_t {
  kDomainColumn,
  kServerColumn,
  kRecipeColumn,
  kStatusColumn,
  kVersionColumn,
  kUpdatesColumn,
  kChaosColumn,
  kChaosVersionColumn,
  kAutoUpdateColumn,
  kAppColumns,  // their number
};

}  // namespace ravlin::dashboard
