#include "VelmoFileAdaptor.h"

VelmoFileAdaptor::VelmoFileAdaptor(QObject *parent)
    : QDBusAbstractAdaptor(parent)
{
    setAutoRelaySignals(true);
}

VelmoFileAdaptor::~VelmoFileAdaptor() = default;
