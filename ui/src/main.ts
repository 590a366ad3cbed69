import "./index.css";
import * as platform from "./platform";
import { bootstrapInterface } from "./shell/app/bootstrap";

// End-to-end tests reach the platform module through this handle.
(window as unknown as { corvanePlatform: typeof platform }).corvanePlatform = platform;

bootstrapInterface().catch((error) => console.error(error));
