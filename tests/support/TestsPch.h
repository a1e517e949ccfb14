// The headers nearly every test source includes, compiled once for all the
// test executables of a build: GoogleTest and the standard library. Each
// test source still includes what it uses itself.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>
