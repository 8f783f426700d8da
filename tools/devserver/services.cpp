// The list of the world's services. A new service is one file in services/ with a factory
// function, declared here and added to the list below.

#include "devserver/service.h"

namespace veltra::devserver {

std::unique_ptr<Service> make_static_files_service();
std::unique_ptr<Service> make_adoptium_service();
std::unique_ptr<Service> make_neoforge_service();
std::unique_ptr<Service> make_game_hosts_service();
std::unique_ptr<Service> make_news_service();
std::unique_ptr<Service> make_addons_service();
std::unique_ptr<Service> make_skin_files_service();
std::unique_ptr<Service> make_modpack_service();
std::unique_ptr<Service> make_account_api_service();

std::vector<ServiceFactory> registered_services() {
    return {
        &make_static_files_service,
        &make_adoptium_service,
        &make_game_hosts_service,
        &make_neoforge_service,  // after the game hosts: serves installers for the versions they list
        &make_news_service,
        &make_addons_service,
        &make_skin_files_service,
        &make_modpack_service,
        &make_account_api_service,
    };
}

}  // namespace veltra::devserver
