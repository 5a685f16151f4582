#ifndef VELMO_NATIVESECURITYMANAGER_H
#define VELMO_NATIVESECURITYMANAGER_H

#include <memory>

class NativeSecurity;
class NativeSecurityScene;

// Process-wide holder of the one scene plug-in bridge. Created on first use,
// never destroyed.
class NativeSecurityManager
{
public:
    static NativeSecurityManager *instance();

    // The held bridge (null until one is created or set).
    NativeSecurity *nativeSecurity() const;
    // Makes a new scene bridge, holds it (releasing the previous one) and
    // returns it; its initNativeSecurityLib still has to be called.
    NativeSecurityScene *createSceneSecurity();
    // Takes ownership of the given bridge, releasing the previous one.
    void setNativeSecurity(NativeSecurity *security);
    // Releases the held bridge.
    void reset();

private:
    NativeSecurityManager() = default;
    std::shared_ptr<NativeSecurity> m_security;
};

#endif
