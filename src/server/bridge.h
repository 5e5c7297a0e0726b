#pragma once
// The bridge: calls from the front end by method name with a JSON array of
// arguments, answered with {"result": value} or {"error": text}.
//
// Every method goes through one compiled table of typed adapters. An adapter
// is generated from the member function itself, so argument decoding and
// result encoding follow the signature and a renamed or removed method is a
// build error rather than a runtime "not found".
#include <cstddef>
#include <cstdint>
#include <exception>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"

namespace velmora::server {

nlohmann::json ReplyResult(nlohmann::json value);
nlohmann::json ReplyError(std::string text);

// "yêu cầu không hợp lệ: <detail>"
nlohmann::json BadRequest(std::string_view detail);

template <class Target>
using Adapter = nlohmann::json (*)(Target& target, std::string_view name,
                                   const nlohmann::json& args);

template <class Target>
struct Binding {
  std::string_view name;
  Adapter<Target> call;
};

namespace bridge_detail {

// Thrown while decoding the argument at `index` (0-based).
struct ArgumentError {
  std::size_t index;
  std::string detail;
};

// "cần <want>, nhận được <kind of v>"
std::string Mismatch(std::string_view want, const nlohmann::json& v);
// nlohmann's message without its "[json.exception…]" tag, its type names in
// Vietnamese where it names them.
std::string DescribeJsonError(const nlohmann::json::exception& e);
std::string OutOfRange();
std::string TooManyArguments(std::string_view name, std::size_t want, std::size_t got);
std::string ArgumentMessage(std::string_view name, std::size_t index, std::string_view detail);

template <class T>
struct IsExpected : std::false_type {};
template <class T, class E>
struct IsExpected<std::expected<T, E>> : std::true_type {};

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

template <class T>
struct IsVector : std::false_type {};
template <class T, class A>
struct IsVector<std::vector<T, A>> : std::true_type {};

template <class M>
struct MethodTraits;
template <class C, class R, class... A>
struct MethodTraits<R (C::*)(A...)> {
  using Class = C;
  using Return = R;
  using Args = std::tuple<std::remove_cvref_t<A>...>;
};
template <class C, class R, class... A>
struct MethodTraits<R (C::*)(A...) const> : MethodTraits<R (C::*)(A...)> {};
template <class C, class R, class... A>
struct MethodTraits<R (C::*)(A...) noexcept> : MethodTraits<R (C::*)(A...)> {};
template <class C, class R, class... A>
struct MethodTraits<R (C::*)(A...) const noexcept> : MethodTraits<R (C::*)(A...)> {};

template <class T>
T DecodeInteger(const nlohmann::json& v) {
  if (v.is_number_unsigned()) {
    auto x = v.get<std::uint64_t>();
    if (std::in_range<T>(x)) return static_cast<T>(x);
    throw ArgumentError{0, OutOfRange()};
  }
  if (v.is_number_integer()) {
    auto x = v.get<std::int64_t>();
    if (std::in_range<T>(x)) return static_cast<T>(x);
    throw ArgumentError{0, OutOfRange()};
  }
  if (v.is_number_float()) {
    // Script numbers are doubles; 3.0 is the integer 3.
    double d = v.get<double>();
    if (d == static_cast<double>(static_cast<std::int64_t>(d)) && d > -9.2e18 && d < 9.2e18) {
      auto x = static_cast<std::int64_t>(d);
      if (std::in_range<T>(x)) return static_cast<T>(x);
      throw ArgumentError{0, OutOfRange()};
    }
  }
  throw ArgumentError{0, Mismatch("số nguyên", v)};
}

template <class T>
T DecodeValue(const nlohmann::json& v) {
  if constexpr (std::is_same_v<T, nlohmann::json>) {
    return v;
  } else if constexpr (std::is_same_v<T, bool>) {
    if (!v.is_boolean()) throw ArgumentError{0, Mismatch("đúng/sai", v)};
    return v.get<bool>();
  } else if constexpr (std::is_integral_v<T>) {
    return DecodeInteger<T>(v);
  } else if constexpr (std::is_floating_point_v<T>) {
    if (!v.is_number()) throw ArgumentError{0, Mismatch("số", v)};
    return v.get<T>();
  } else if constexpr (std::is_same_v<T, std::string>) {
    if (!v.is_string()) throw ArgumentError{0, Mismatch("văn bản", v)};
    return v.get<std::string>();
  } else if constexpr (IsOptional<T>::value) {
    // nlohmann 3.11 has no std::optional mapping; null was handled by the
    // caller.
    return DecodeValue<typename T::value_type>(v);
  } else {
    // Records, lists and optionals through their from_json.
    return v.get<T>();
  }
}

// The value of an absent or null argument: zero, empty text, empty list,
// no value, or a record decoded from {} (every field at its zero value).
template <class T>
T ZeroValue() {
  if constexpr (std::is_same_v<T, nlohmann::json>) {
    return nullptr;
  } else if constexpr (std::is_arithmetic_v<T> || std::is_same_v<T, std::string> ||
                       IsOptional<T>::value || IsVector<T>::value) {
    return T{};
  } else {
    return nlohmann::json::object().get<T>();
  }
}

template <class T>
T DecodeArgument(const nlohmann::json& args, std::size_t index) {
  try {
    if (index >= args.size() || args[index].is_null()) return ZeroValue<T>();
    return DecodeValue<T>(args[index]);
  } catch (ArgumentError& e) {
    e.index = index;
    throw;
  } catch (const nlohmann::json::exception& e) {
    throw ArgumentError{index, DescribeJsonError(e)};
  }
}

template <class T>
nlohmann::json ToJson(const T& v) {
  if constexpr (IsOptional<T>::value) {
    return v.has_value() ? ToJson(*v) : nlohmann::json(nullptr);
  } else {
    return nlohmann::json(v);
  }
}

template <class R>
nlohmann::json EncodeReturn(const R& r) {
  if constexpr (IsExpected<R>::value) {
    if (!r.has_value()) return ReplyError(r.error().message);
    if constexpr (std::is_void_v<typename R::value_type>) {
      return ReplyResult(nullptr);
    } else {
      return ReplyResult(ToJson(*r));
    }
  } else {
    return ReplyResult(ToJson(r));
  }
}

template <auto Method, class Target, class Args, std::size_t... I>
nlohmann::json Invoke(Target& target, const nlohmann::json& args, std::index_sequence<I...>) {
  // Braced initialisation decodes left to right, so the first bad argument
  // is the one reported.
  Args decoded{DecodeArgument<std::tuple_element_t<I, Args>>(args, I)...};
  using R = typename MethodTraits<decltype(Method)>::Return;
  if constexpr (std::is_void_v<R>) {
    (target.*Method)(std::get<I>(decoded)...);
    return ReplyResult(nullptr);
  } else {
    return EncodeReturn((target.*Method)(std::get<I>(decoded)...));
  }
}

template <auto Method>
nlohmann::json Adapt(typename MethodTraits<decltype(Method)>::Class& target, std::string_view name,
                     const nlohmann::json& args) {
  using Args = typename MethodTraits<decltype(Method)>::Args;
  constexpr std::size_t kCount = std::tuple_size_v<Args>;
  if (args.size() > kCount) return BadRequest(TooManyArguments(name, kCount, args.size()));
  try {
    return Invoke<Method, typename MethodTraits<decltype(Method)>::Class, Args>(
        target, args, std::make_index_sequence<kCount>{});
  } catch (const ArgumentError& e) {
    return ReplyError(ArgumentMessage(name, e.index, e.detail));
  }
}

// Lookup and the catch-all boundary, shared by every table.
std::string UnknownMethod(std::string_view name);
std::string NotAnArray();
std::string CurrentExceptionText();

}  // namespace bridge_detail

// The table entry for `Method`, called by the front end as `name`.
template <auto Method>
constexpr Binding<typename bridge_detail::MethodTraits<decltype(Method)>::Class> Bind(
    std::string_view name) {
  return {name, &bridge_detail::Adapt<Method>};
}

// Calls `method` of `target` through `table`. Never throws: unknown names,
// bad arguments and exceptions from the method all become error replies.
template <class Target>
nlohmann::json DispatchIn(std::span<const Binding<Target>> table, Target& target,
                          std::string_view method, const nlohmann::json& args) {
  try {
    if (!args.is_array()) return BadRequest(bridge_detail::NotAnArray());
    for (const auto& entry : table) {
      if (entry.name == method) return entry.call(target, entry.name, args);
    }
    return ReplyError(bridge_detail::UnknownMethod(method));
  } catch (...) {
    return ReplyError(bridge_detail::CurrentExceptionText());
  }
}

// True when every name in the table is different (checked at compile time
// by each table's owner).
template <class Target, std::size_t N>
constexpr bool NamesUnique(const Binding<Target> (&table)[N]) {
  for (std::size_t i = 0; i < N; ++i) {
    for (std::size_t j = i + 1; j < N; ++j) {
      if (table[i].name == table[j].name) return false;
    }
  }
  return true;
}

}  // namespace velmora::server
