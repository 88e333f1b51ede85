/*
 * Pairs setenv with unsetenv through ours_, which turns true only if the constructor's setenv
 * succeeded.
 */
#include "DiridaZurudidor/App/OwnVariable.h"

#include <stdlib.h>

namespace dirida_zurudidor_app {

OwnVariable::OwnVariable(std::string name, const std::string& value) : name_(std::move(name)) {
    // A variable set to an empty string is not null here, so it counts as present and stays.
    if (::getenv(name_.c_str()) == nullptr) {
        ours_ = ::setenv(name_.c_str(), value.c_str(), 0) == 0;
    }
}

OwnVariable::~OwnVariable() {
    if (ours_) {
        ::unsetenv(name_.c_str());
    }
}

}  // namespace dirida_zurudidor_app
