// Reading the texts of a server's JSON answers back into their bytes (base64 by OpenSSL).
#include "host/client/CZelJsonText.h"

#include <openssl/evp.h>

#include "host/CZelHostError.h"

namespace nxzel::host {

// Takes a plain string as it is, or an object whose "base64" member carries the bytes; anything
// else throws.
std::string zelJsonTextOf(const nlohmann::json& value) {
    if (value.is_string())
        return value.get<std::string>();
    if (!value.is_object() || !value.contains("base64") || !value["base64"].is_string())
        throw CZelHostError(
            "the server's answer holds a text that is neither a string nor "
            "{\"base64\": ...}");
    const std::string encoded = value["base64"].get<std::string>();
    // Base64 comes in groups of four characters, and the buffer below counts on it with three
    // bytes for each group.
    if (encoded.size() % 4 != 0)
        throw CZelHostError("the server's answer holds base64 that does not decode");
    std::string bytes(encoded.size() / 4 * 3, '\0');
    const int decoded = ::EVP_DecodeBlock(reinterpret_cast<unsigned char*>(bytes.data()),
                                          reinterpret_cast<const unsigned char*>(encoded.data()),
                                          static_cast<int>(encoded.size()));
    if (decoded < 0)
        throw CZelHostError("the server's answer holds base64 that does not decode");
    // EVP_DecodeBlock counts the padding's bytes as decoded ones.
    std::size_t length = static_cast<std::size_t>(decoded);
    // Takes one byte off for each '=' at the end: "SGk=" has room for 3 bytes and decodes to 3, of
    // which the one padding byte goes, leaving the two of "Hi".
    for (std::size_t i = encoded.size(); i > 0 && encoded[i - 1] == '=' && length > 0; --i)
        --length;
    bytes.resize(length);
    return bytes;
}

}  // namespace nxzel::host
