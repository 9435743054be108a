// Support contacts fixed when the front end is built (VITE_QUORVEL_SUPPORT_EMAIL and
// VITE_QUORVEL_HELP_URL); an empty value means not configured.

export interface HelpContacts {
  email: string;
  website: string;
}

export function readHelpContacts(env: {
  VITE_QUORVEL_SUPPORT_EMAIL?: string;
  VITE_QUORVEL_HELP_URL?: string;
}): HelpContacts {
  return {
    email: (env.VITE_QUORVEL_SUPPORT_EMAIL ?? '').trim(),
    website: (env.VITE_QUORVEL_HELP_URL ?? '').trim(),
  };
}

export function helpContacts(): HelpContacts {
  return readHelpContacts({
    VITE_QUORVEL_SUPPORT_EMAIL: import.meta.env.VITE_QUORVEL_SUPPORT_EMAIL,
    VITE_QUORVEL_HELP_URL: import.meta.env.VITE_QUORVEL_HELP_URL,
  });
}
