#include "zevadev/model/version.hpp"
