#include "VelmoStatusAdaptor.h"

VelmoStatusAdaptor::VelmoStatusAdaptor(QObject *parent)
    : QDBusAbstractAdaptor(parent)
{
    setAutoRelaySignals(true);
}

VelmoStatusAdaptor::~VelmoStatusAdaptor() = default;
