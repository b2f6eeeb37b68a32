#pragma once

// A curl header list whose entries may hold credentials: each entry's text is wiped before the
// list is freed.

#include <curl/curl.h>

#include <cstring>
#include <string>

#include "zevadev/platform/bytes.hpp"

namespace zevadev::desktop_runtime::detail {

class CurlHeaderList {
public:
    CurlHeaderList() = default;
    ~CurlHeaderList() {
        wipe();
        curl_slist_free_all(list_);
    }
    CurlHeaderList(const CurlHeaderList&) = delete;
    CurlHeaderList& operator=(const CurlHeaderList&) = delete;

    // False when curl could not allocate the entry. The working text is wiped as well.
    bool append(std::string_view name, std::string_view value) {
        std::string line(name);
        line += ": ";
        line += value;
        curl_slist* grown = curl_slist_append(list_, line.c_str());
        platform::secure_wipe(line.data(), line.size());
        if (grown == nullptr) return false;
        list_ = grown;
        return true;
    }
    // Overwrites every entry's text with zeros; the list stays allocated until destruction.
    void wipe() noexcept {
        for (curl_slist* node = list_; node != nullptr; node = node->next) {
            if (node->data != nullptr) platform::secure_wipe(node->data, std::strlen(node->data));
        }
    }
    curl_slist* get() const noexcept { return list_; }

private:
    curl_slist* list_ = nullptr;
};

}  // namespace zevadev::desktop_runtime::detail
