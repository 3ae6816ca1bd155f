// Build configuration of Weblaunch2: the page it opens.
#pragma once

inline constexpr char16_t kWeblaunchPage[] = u"http://mobile.zyl-phone.example/help/";
