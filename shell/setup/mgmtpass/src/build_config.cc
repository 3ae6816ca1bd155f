// The build's configuration of the two device-management servers: their addresses, the servers'
// root certificate (base64 of its DER form) and its SHA-1 thumbprint.
#include "shell/setup/mgmtpass.h"

namespace shell::setup {

// The adjacent literals join into one string with no line breaks, and DmDocument places it in an
// attribute value without XmlEscaped, because base64 text holds no character that XML escapes
// there.
const char16_t kDmRootCertificate[] =
    u"MIIDPTCCAiWgAwIBAgIULXyRu4aPxZzVHJrw2jNMdnN0WZAwDQYJKoZIhvcNAQELBQAwLjERMA8GA1UECgwIVGVsdm9yYW4x"
    u"GTAXBgNVBAMMEFRlbHZvcmFuIERNIFJvb3QwHhcNMjYxMjE3MTA1NjAyWhcNNDYxMjEyMTA1NjAyWjAuMREwDwYDVQQKDAhU"
    u"ZWx2b3JhbjEZMBcGA1UEAwwQVGVsdm9yYW4gRE0gUm9vdDCCASIwDQYJKoZIhvcNAQEBBQADggEPADCCAQoCggEBALDdXmpH"
    u"0HkIxPPWBjKUg7muacrAlbKy50P+EKJK67yPEIdd/2McAC2LXBGnhiG3XXYSOvtOu93/p+HPtrlQSdn8HrCKXRdJViR2Zmen"
    u"E3PBxH4cTOet7BAxoHiqBIN/PjwlBTztBFWXy0J/8MsgnWlfiTeIYD+/YwSuCvUgPZGMdXigTTv8RPRrv6hcwbDgDdjzhqW3"
    u"xxezgEmbAXlNGspBWPnlj99kfU4N3n9G/BQhf9CSYeCj0mHlhXORTmSBbGqX4yrbpEmuj/ZSByDclNXImpKCFgrhRwIxvj4Q"
    u"DZNCmeb2EGdD/3N1B2IY7i16mnwR2qv6ffz8/Rf3/D7yRssCAwEAAaNTMFEwHQYDVR0OBBYEFEanGhBz79PSt4vKvFIbBvEb"
    u"BnB9MB8GA1UdIwQYMBaAFEanGhBz79PSt4vKvFIbBvEbBnB9MA8GA1UdEwEB/wQFMAMBAf8wDQYJKoZIhvcNAQELBQADggEB"
    u"AFZXE5GuakC8kQ8+t7Bdr3cAXTgVDehJE6nV9Oq09uP6lMetLjkczSLf07jhx7bnXQJihezYpvC77WxMv85coq0Z4rI2XZQd"
    u"9bUJn221OUEGfRWY5RrCXUrsBxp/s+tasFf+pTMBC3zS2uTjP6NT+L4ZMk1yGKuS6fBbNIH94OXSSW7khtcSNIlCiwYsOIv9"
    u"Y8Mqju7iFU254NvrnBMX84S42HeuCNiAqc3+iv6EPtIeBzuHBf4xEY1mkMLIAL20vU72ex3179sa9dQK3yHmylZbMkKJMLeA"
    u"8gsUFXqAJXvHq0ZF+9/1L96KCq7aA5Ia/B5MkYL5rt52pTsGPo/NVkU=";
// The 40 lowercase hex digits name the characteristic that holds the certificate, so a new
// certificate needs a new value here. The tests recompute it from the encoded certificate.
const char16_t kDmRootThumbprint[] = u"cf1a6e997b89ac86aba14538252cacac3b9628d2";

// RunMgmtpass pairs entry i with the passwords at index i. The first field also enters the digest
// input, so renaming a server changes its derived passwords.
const DmServer kDmServers[2] = {
    {u"Telvoran", u"https://dm.telvoran.example/dm", u"\\release\\input.xml"},
    {u"Telvoranlab", u"https://dmlab.telvoran.example/dm", u"\\release\\input2.xml"},
};

}  // namespace shell::setup
