// The one name under which the connector service is registered with the service manager
// (Windows service control manager, systemd), used by the service and the configurator.
#pragma once

namespace tavrio {

inline constexpr const char* TavrioServiceName = "TavrioPrismConnector";
inline constexpr const char* TavrioServiceDisplayName = "Tavrio Service for Retail Pro Prism";
inline constexpr const char* TavrioServiceDescription = "Tavrio connector service for Retail Pro Prism.";
// The systemd unit file that stands for the registration on POSIX.
inline constexpr const char* TavrioServiceUnitFile = "TavrioPrismConnector.service";

}  // namespace tavrio
