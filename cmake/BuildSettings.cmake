# External hosts that the page may reach. They are settings of the build so a deployment can
# point them at its own services; the defaults are the maker's own hosts and placeholder
# payment-provider hosts (see README, "Build settings").
set(VESMIRO_AUTH_HOST "auth.kolvane.de" CACHE STRING
    "Project host of the authentication service (https and wss origins in the page policy)")
set(VESMIRO_MAKER_DOMAIN "kolvane.de" CACHE STRING
    "The maker's web domain; the policy allows it and its www subdomain")
set(VESMIRO_PAYMENT_DOMAIN "zahlung.example" CACHE STRING
    "Main domain of the embedded payment provider")
set(VESMIRO_PAYMENT_NETWORK_DOMAIN "zahlung-netz.example" CACHE STRING
    "Network domain of the embedded payment provider")
set(VESMIRO_PAYMENT_SCRIPT_HOST "js.zahlung.example" CACHE STRING
    "Host that serves the payment provider's script")
set(VESMIRO_PAYMENT_WEBHOOK_HOST "hooks.zahlung.example" CACHE STRING
    "The payment provider's webhook host (framed)")
set(VESMIRO_PAYMENT_CHECKOUT_HOST "checkout.zahlung.example" CACHE STRING
    "The payment provider's checkout host (framed)")

# The feed the update driver watches. Linux systems update the program through their package
# manager, so by default there is none and the driver stays stopped.
set(VESMIRO_UPDATE_FEED_URL "" CACHE STRING "URL of the update feed; empty: no update driver")
