#include "VelmoKmodAdaptor.h"

VelmoKmodAdaptor::VelmoKmodAdaptor(QObject *parent)
    : QDBusAbstractAdaptor(parent)
{
    setAutoRelaySignals(true);
}

VelmoKmodAdaptor::~VelmoKmodAdaptor() = default;
