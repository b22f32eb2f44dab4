/*
 * Checks how a log line's origin is derived. QualifiedFunctionName cuts return type, parameters,
 * qualifiers and template notes from a function signature, and MakeCallSite combines such a name
 * with file and line. The first test feeds literal signatures, the second the location of its own
 * code.
 */
#include <gtest/gtest.h>

#include "logging/log.hpp"

namespace rw::logging {
namespace {

TEST(CallSite, QualifiedFunctionNames) {
  struct Case {
    const char* signature;
    const char* name;
  };
  const Case cases[] = {
      {"int main()", "main"},
      {"int rw::app::{anonymous}::Run(int, char**)", "rw::app::Run"},
      {"a::b::C::C()", "a::b::C::C"},
      {"a::b::C::~C()", "a::b::C::~C"},
      {"std::vector<int> a::b::C::f(T) const [with T = std::__cxx11::basic_string<char>]", "a::b::C::f"},
      {"rw::Result<std::pair<int, long> > rw::X<int, 2>::Get(const std::map<int, int>&) &&", "rw::X<int, 2>::Get"},
      {"void a::b::C::operator()()", "a::b::C::operator()"},
      {"bool a::b::C::operator<(const a::b::C&) const", "a::b::C::operator<"},
      {"bool a::b::C::operator>(const a::b::C&) const", "a::b::C::operator>"},
      {"static void rw::Pool::Start(int)", "rw::Pool::Start"},
      {"a::b::C::operator()()::<lambda()>", "a::b::C::operator()::<lambda>"},
      {"void rw::Task::Run()::<lambda(int)>", "rw::Task::Run::<lambda>"},
      {"rw::Start(WG&, std::string_view)::<lambda()> mutable", "rw::Start::<lambda>"},
      {"rw::Start(WG&)::<lambda(auto:11)> [with auto:11 = int]", "rw::Start::<lambda>"},
  };
  for (const Case& c : cases) EXPECT_EQ(QualifiedFunctionName(c.signature), c.name) << c.signature;
}

TEST(CallSite, FileIsRelativeToTheSourceTree) {
  // The next statement must stay directly below this one, because source_location::current()
  // reports the line it stands on.
  const int line = __LINE__ + 1;
  const CallSite site = MakeCallSite(std::source_location::current());
  // TEST puts its body into TestBody of a class named after suite and test; the unnamed namespace
  // around it is left out of the name.
  EXPECT_EQ(site.func, "rw::logging::CallSite_FileIsRelativeToTheSourceTree_Test::TestBody");
  EXPECT_EQ(site.file, "tests/logging/caller_test.cpp:" + std::to_string(line));
}

}  // namespace
}  // namespace rw::logging
