#pragma once

// The store's private spelling of its statement wrapper and transaction.

#include <expected>
#include <string>
#include <string_view>

#include "zevadev/model/storage_error.hpp"
#include "zevadev/storage/statement.hpp"
#include "zevadev/storage/transaction.hpp"

namespace zevadev::storage::detail {

using model::StorageError;
template <class T>
using Result = std::expected<T, StorageError>;

using storage::exec;
using storage::in_transaction;
using storage::query_int64;
using storage::sql_failure;
using storage::Statement;

// An SQL string literal: single quotes around the text, every quote inside doubled.
std::string sql_quote(std::string_view text);

}  // namespace zevadev::storage::detail
