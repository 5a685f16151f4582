#include "VelmoKmodblAdaptor.h"

VelmoKmodblAdaptor::VelmoKmodblAdaptor(QObject *parent)
    : QDBusAbstractAdaptor(parent)
{
    setAutoRelaySignals(true);
}

VelmoKmodblAdaptor::~VelmoKmodblAdaptor() = default;
