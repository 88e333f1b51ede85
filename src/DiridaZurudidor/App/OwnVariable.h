#pragma once

#include <string>

namespace dirida_zurudidor_app {

// An environment variable this program sets for itself alone: set while the
// object lives (unless the user set it already, whose value then stands),
// and taken out again when it goes. Programs started afterwards (apps opened
// from an iPad, the file manager through xdg-open) get the environment the
// user gave. The environment is the whole process's: make and drop it on
// the main thread while no other thread of the program reads it.
class OwnVariable {
public:
    OwnVariable(std::string name, const std::string& value);
    ~OwnVariable();
    OwnVariable(const OwnVariable&) = delete;
    OwnVariable& operator=(const OwnVariable&) = delete;

private:
    std::string name_;
    // Whether this object set it (the user had not).
    bool ours_ = false;
};

}  // namespace dirida_zurudidor_app
