// The shared module's own translation unit: everything else comes whole from ulvex_p11_core.
