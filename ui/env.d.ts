/// <reference types="vite/client" />

declare module '*.vue' {
  import type { DefineComponent } from 'vue';
  const component: DefineComponent<object, object, unknown>;
  export default component;
}

interface ImportMetaEnv {
  readonly FEATURE_PREMIUM?: string;
  readonly FEATURE_AI?: string;
  readonly VITE_QUORVEL_API_BASE_URL?: string;
  readonly VITE_QUORVEL_DEV_BUILD?: string;
  readonly VITE_QUORVEL_SUPPORT_EMAIL?: string;
  readonly VITE_QUORVEL_HELP_URL?: string;
  readonly VITE_QUORVEL_UPDATES?: string;
}
