// Build configuration of Weblaunch: the page it opens.
#pragma once

inline constexpr char16_t kWeblaunchPage[] = u"http://mobile.zyl-phone.example/";
