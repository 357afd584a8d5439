// The library code of Boost.Asio (with its SSL layer) and Boost.Beast, compiled once for the whole program:
// every target that includes their headers links kv::lib_ws, which builds it with
// BOOST_ASIO_SEPARATE_COMPILATION and BOOST_BEAST_SEPARATE_COMPILATION so the headers only declare it.
#include <boost/asio/impl/src.hpp>
#include <boost/asio/ssl/impl/src.hpp>
#include <boost/beast/src.hpp>
