// The connection engine: controller, VPN records, core configuration, core runtime,
// system proxy and latency prober. Each lives in its own folder here.
