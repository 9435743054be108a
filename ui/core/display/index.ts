export * from './displayPreferences';
