// The object that carries a shared precompiled header (see phone_pch in cmake/Phone.cmake).
