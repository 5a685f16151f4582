/*
 * Creates the manager under std::call_once, so that first calls from several threads get the same
 * object, and keeps the bridge in a shared_ptr that deletes the old one when it is replaced or
 * reset.
 */
#include "NativeSecurityManager.h"

#include "NativeSecurityScene.h"

#include <mutex>

NativeSecurityManager *NativeSecurityManager::instance()
{
    static std::once_flag once;
    static NativeSecurityManager *manager = nullptr;
    std::call_once(once, [] { manager = new NativeSecurityManager(); });
    return manager;
}

NativeSecurity *NativeSecurityManager::nativeSecurity() const
{
    // A borrowed pointer, valid only until the bridge is replaced or reset.
    return m_security.get();
}

NativeSecurityScene *NativeSecurityManager::createSceneSecurity()
{
    auto *scene = new NativeSecurityScene();
    m_security.reset(scene);
    return scene;
}

void NativeSecurityManager::setNativeSecurity(NativeSecurity *security)
{
    m_security.reset(security);
}

void NativeSecurityManager::reset()
{
    m_security.reset();
}
