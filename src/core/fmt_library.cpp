// The compiled part of {fmt}, built here instead of linked from libfmt.so: that library
// brings libstdc++.so with it, and the module links the C++ runtime statically so that
// loading it maps no C++ shared library at all. format-inl.h defines the functions that
// format.h declares; the templates below are the instantiations format.h expects a library
// to provide (a missing one fails the link of the layer check).
#include <fmt/format-inl.h>

FMT_BEGIN_NAMESPACE
namespace detail {

template auto dragonbox::to_decimal(float x) noexcept -> dragonbox::decimal_fp<float>;
template auto dragonbox::to_decimal(double x) noexcept -> dragonbox::decimal_fp<double>;
template auto thousands_sep_impl(locale_ref) -> thousands_sep_result<char>;
template auto decimal_point_impl(locale_ref) -> char;

}  // namespace detail
FMT_END_NAMESPACE
