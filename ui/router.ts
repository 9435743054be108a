// Path-based routes; each view's code and styles load the first time its route is entered.
import { createRouter, createWebHistory, type RouteRecordRaw } from 'vue-router';

export const routes: RouteRecordRaw[] = [
  { path: '/', name: 'home', component: () => import('./dashboard/DashboardView.vue') },
  { path: '/leads', name: 'leads', component: () => import('./leads/LeadsView.vue') },
  {
    path: '/leads/duplicates',
    name: 'leads-duplicates',
    component: () => import('./duplicates/DuplicatesView.vue'),
  },
  {
    path: '/leads/deleted',
    name: 'leads-deleted',
    component: () => import('./leads/deleted/RecentlyDeletedView.vue'),
  },
  { path: '/help', name: 'help', component: () => import('./settings/HelpSupportView.vue') },
  { path: '/settings', name: 'settings', component: () => import('./settings/SettingsView.vue') },
];

export function createAppRouter() {
  return createRouter({ history: createWebHistory(), routes });
}
